#pragma once

#include <cstddef>
#include <string_view>

namespace folionet::shared::logger {

// Writes `line` to `fd` in one write; only a short write or a signal makes it loop for the
// rest. Any other failure drops what is left: logging never fails towards its caller. Gives
// the bytes written.
std::size_t WriteAll(int fd, std::string_view line) noexcept;

}  // namespace folionet::shared::logger
