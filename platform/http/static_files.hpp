#pragma once

// Static files below a root directory, for App::Mount. A path that names nothing that may be
// served passes on to the next route with a fresh response. Nothing outside the root is ever
// reached: "..", encoded dots, slashes or backslashes and NUL bytes find nothing, and a
// symbolic link is followed only when its target lies inside the root. No path with a segment
// beginning with "." is served, except under "/.well-known/".
//
// Opened files are kept in memory for `cacheDuration`, one copy per file however its path is
// spelt ("/f", "//f", "/./f", a link to it), within a byte budget; files above
// `maxCachedFileSize` are sent from disk in pieces, and HEAD reads no file content. By default
// files go out as they are on disk, without Cache-Control.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/http/ctx.hpp"

namespace folionet::platform::http {

struct StaticConfig {
  // How long an opened file (or a miss) is kept before the disk is asked again.
  std::chrono::milliseconds cacheDuration{10000};
  std::string index = "index.html";
  // Most files and request paths remembered.
  std::size_t maxEntries = 4096;
  // Most bytes of file content kept in memory; the oldest files go first.
  std::size_t maxBytes = 32 * 1024 * 1024;
  // Larger files are never read into memory.
  std::size_t maxCachedFileSize = 64 * 1024;
  // Most paths remembered as naming nothing; the set starts afresh when full.
  std::size_t maxMisses = 1024;
  // When positive, every file goes out with "Cache-Control: public, max-age=" this.
  std::chrono::seconds maxAge{0};
  // When not empty, every file goes out with "Cache-Control: " this, in place of maxAge's.
  std::string cacheControl;
  // Every file carries an ETag made from its size and modification time, and a request whose
  // If-None-Match names it (or "*") gets 304; If-Modified-Since is then not looked at.
  bool etag = false;
  // The leading part of the request path that names the root ("/media": "/media/a.png" is
  // the root's "a.png"); paths outside it pass on. Empty: the whole path is below the root.
  std::string prefix;
  // Serve the sibling "F.br" or "F.gz" of a file F, when there is one and the request accepts
  // its encoding, as F with Content-Encoding; files with a sibling carry "Vary:
  // Accept-Encoding".
  bool precompressed = false;
};

[[nodiscard]] Handler NewStatic(std::string root, StaticConfig config = {});

// The content type for a file name by its extension ("application/octet-stream" if unknown).
[[nodiscard]] std::string_view ContentTypeFor(std::string_view filename);

// The request path as the file it asks for: decoded, repeated "/" and "." segments dropped,
// a trailing "/" kept. nullopt for what must never be served: "..", escapes that hide a dot,
// a separator or NUL, backslashes, and segments beginning with "." (".well-known" first
// excepted).
[[nodiscard]] std::optional<std::string> NormalizeStaticPath(std::string_view rawPath);

}  // namespace folionet::platform::http
