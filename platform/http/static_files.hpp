#pragma once

// Static files below a root directory, for App::Mount. A path that names nothing that can
// be opened passes on to the next route with a fresh response. Nothing outside the root is
// ever reached: "..", encoded dots, slashes or backslashes, and NUL bytes find nothing.

#include <chrono>
#include <string>

#include "platform/http/ctx.hpp"

namespace folionet::platform::http {

struct StaticConfig {
  // How long an opened file (or a miss) is kept in memory before the disk is asked again.
  std::chrono::milliseconds cacheDuration{10000};
  std::string index = "index.html";
  // Most entries kept; beyond it new lookups are served uncached.
  std::size_t maxEntries = 4096;
};

[[nodiscard]] Handler NewStatic(std::string root, StaticConfig config = {});

// The content type for a file name by its extension ("application/octet-stream" if unknown).
[[nodiscard]] std::string_view ContentTypeFor(std::string_view filename);

}  // namespace folionet::platform::http
