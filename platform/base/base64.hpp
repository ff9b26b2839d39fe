#pragma once

// Standard Base64 (RFC 4648 alphabet, with padding), as HTTP basic auth and SMTP use it.

#include <optional>
#include <string>
#include <string_view>

namespace folionet::platform {

[[nodiscard]] std::string EncodeBase64(std::string_view bytes);
// Strict: the standard alphabet with padding only; nullopt on anything else (blanks too).
[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace folionet::platform
