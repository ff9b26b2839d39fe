#include "shared/logger/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace folionet::shared::logger {

void WriteAll(int fd, std::string_view line) noexcept {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace folionet::shared::logger
