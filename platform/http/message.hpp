#pragma once

// The request and response as the application sees them, apart from any socket.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace folionet::platform::http {

using Fields = boost::beast::http::fields;

struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string target;     // path and query as sent, e.g. "/tag/go?page=2"
  unsigned version = 11;  // 10 or 11
  Fields headers;
  std::string body;
  // The client's IP address in text form: the TCP peer's, or the one a trusted proxy names
  // (TrustedProxies::ClientOf).
  std::string remoteAddress;
};

// A file sent from disk in pieces (too large to keep in memory). The descriptor is owned and
// closed with the last reference; several responses may share it (reads give the offset).
struct FileBody {
  FileBody(int descriptor, std::uint64_t length) : fd(descriptor), size(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd;  // -1 when only the length is known (the answer to HEAD)
  std::uint64_t size;
};

struct Response {
  int status = 200;
  Fields headers;
  // Header lines made once and shared with a cache (a static file's Content-Type and
  // Last-Modified), written as they stand: "Name: value\r\n" each. A field of the same name
  // in `headers` is written in place of its line.
  std::shared_ptr<const std::string> fixedHeaders;
  std::string body;
  // A body shared with a cache (static files); when set it is sent instead of `body`.
  std::shared_ptr<const std::string> sharedBody;
  // A body sent from a file; when set it is sent instead of the others.
  std::shared_ptr<const FileBody> file;
  // Close the connection after this response.
  bool close = false;

  // The body held in memory (empty when it comes from a file).
  [[nodiscard]] std::string_view Body() const { return sharedBody ? *sharedBody : body; }
  [[nodiscard]] std::uint64_t BodySize() const { return file ? file->size : Body().size(); }
  // The value of header `name` (any letter case) from `headers`, else from `fixedHeaders`;
  // "" when absent.
  [[nodiscard]] std::string_view Header(std::string_view name) const;
};

}  // namespace folionet::platform::http
