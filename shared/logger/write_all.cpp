/*
 * Loops over write() with `written` as the offset of the first unsent byte; a zero result ends the
 * loop as an error does, since retrying might never progress.
 */
#include "shared/logger/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace folionet::shared::logger {

std::size_t WriteAll(int fd, std::string_view line) noexcept {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

}  // namespace folionet::shared::logger
