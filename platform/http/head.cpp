/*
 * Writes a response head straight into a string the caller supplies. AppendResponseHead puts down
 * the status line, the date line it is given, fixed lines, handler fields and then the framing, in
 * that order. DateLine supplies the date from a per-thread cache, so no lock is needed.
 */
#include "platform/http/head.hpp"

#include <charconv>
#include <chrono>
#include <ctime>

#include <boost/beast/http/field.hpp>

#include "platform/http/cookie.hpp"
#include "platform/http/status_error.hpp"

namespace folionet::platform::http {
namespace {

namespace bhttp = boost::beast::http;

// The largest 64-bit number has 20 digits, so the buffer always suffices and the result of
// to_chars needs no error check.
void AppendNumber(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The fields the server writes itself.
bool ServerOwned(bhttp::field f) {
  return f == bhttp::field::date || f == bhttp::field::content_length ||
         f == bhttp::field::transfer_encoding || f == bhttp::field::connection;
}

}  // namespace

// The view points into this thread's string, which a later call may rebuild; use it before calling
// again and don't hand it to another thread.
std::string_view DateLine() {
  thread_local std::time_t last = 0;
  thread_local std::string line;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    line = "Date: " + FormatHttpDate(std::chrono::system_clock::from_time_t(now)) + "\r\n";
  }
  return line;
}

void AppendResponseHead(std::string& out, const Response& res, unsigned version, bool keepAlive,
                        std::string_view dateLine) {
  // A status outside three digits cannot be written; it is a fault of the handler.
  const int status = res.status >= 100 && res.status <= 999 ? res.status : 500;
  out.append(version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  AppendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  out.append(ReasonPhrase(status));
  out.append("\r\n");
  out.append(dateLine);

  if (res.fixedHeaders) {
    const std::string_view fixed = *res.fixedHeaders;
    if (res.headers.begin() == res.headers.end()) {
      out.append(fixed);
    } else {
      // A field set by a handler takes the place of the fixed line of the same name.
      for (std::size_t at = 0; at < fixed.size();) {
        // Each step takes one line with its line break; a last line without one runs to the end of
        // the text.
        const auto end = fixed.find("\r\n", at);
        const std::size_t next = end == std::string_view::npos ? fixed.size() : end + 2;
        const std::string_view line = fixed.substr(at, next - at);
        const std::string_view name = line.substr(0, line.find(':'));
        // The lookup ignores letter case, so "content-type" from a handler displaces a fixed
        // "Content-Type".
        if (res.headers.find(name) == res.headers.end()) out.append(line);
        at = next;
      }
    }
  }
  for (const auto& f : res.headers) {
    // A second length or coding beside the server's own would leave the client unsure where the
    // body ends.
    if (ServerOwned(f.name())) continue;
    out.append(f.name_string());
    out.append(": ");
    out.append(f.value());
    out.append("\r\n");
  }

  if (!BodyForbidden(status)) {
    out.append("Content-Length: ");
    AppendNumber(out, res.BodySize());
    out.append("\r\n");
  }
  // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so only the departure
  // from the default is written.
  if (version >= 11 && !keepAlive) out.append("Connection: close\r\n");
  if (version < 11 && keepAlive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
}

}  // namespace folionet::platform::http
