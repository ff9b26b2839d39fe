#pragma once

// The head of a response as one contiguous text, built without Beast's serializer: the status
// line, Date, the fixed header lines and the fields, then the framing headers the server owns
// (Content-Length and Connection). It goes out with the body in one gather write.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace folionet::platform::http {

// "Date: <now>\r\n", made again once a second; one copy per thread.
[[nodiscard]] std::string_view DateLine();

// Appends the head of `res` to `out`. The fields' own Date, Content-Length,
// Transfer-Encoding and Connection are left out: the server writes its own. A status without
// a body (1xx, 204, 304) gets no Content-Length; every other gets the body's length, which a
// HEAD answer announces too. `Connection: close` on HTTP/1.1 when not kept alive,
// `Connection: keep-alive` on HTTP/1.0 when kept alive.
void AppendResponseHead(std::string& out, const Response& res, unsigned version, bool keepAlive,
                        std::string_view dateLine);

// True for the statuses that never carry a body.
[[nodiscard]] constexpr bool BodyForbidden(int status) {
  return status < 200 || status == 204 || status == 304;
}

}  // namespace folionet::platform::http
