#pragma once

// The request and response as the application sees them, apart from any socket.

#include <memory>
#include <string>

#include <boost/beast/http/fields.hpp>

namespace folionet::platform::http {

using Fields = boost::beast::http::fields;

struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string target;     // path and query as sent, e.g. "/tag/go?page=2"
  unsigned version = 11;  // 10 or 11
  Fields headers;
  std::string body;
  std::string remoteAddress;  // the peer's IP address in text form
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;
  // A body shared with a cache (static files); when set it is sent instead of `body`.
  std::shared_ptr<const std::string> sharedBody;
  // Close the connection after this response.
  bool close = false;

  [[nodiscard]] std::string_view Body() const { return sharedBody ? *sharedBody : body; }
};

}  // namespace folionet::platform::http
