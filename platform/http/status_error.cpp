/*
 * Attaches an HTTP status to an error as its detail and finds it again in a chain of wrapped
 * errors, so a status set deep down survives wrapping that adds none of its own.
 */
#include "platform/http/status_error.hpp"

#include "platform/base/unavailable.hpp"

namespace folionet::platform::http {

Error NewError(int code, std::string message) {
  return Error::WithDetail(std::move(message), StatusError(code));
}

// A code without a known phrase gives an error with an empty text; the code itself is kept.
Error NewError(int code) { return NewError(code, ReasonPhrase(code)); }

// Walks from the error inward through its causes: a 404 wrapped around an UnavailableError gives
// 404, the reverse gives 503.
int StatusOf(const Error& err) {
  // The outermost kind in the chain decides.
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // A dynamic_cast of a null pointer yields null, so an error without a detail just leads on to
    // its cause.
    if (const auto* s = dynamic_cast<const StatusError*>(e->Detail())) return s->code;
    if (dynamic_cast<const UnavailableError*>(e->Detail()) != nullptr) return 503;
  }
  return 500;
}

// Each result is a string literal, never null, so NewError can build a std::string from it.
const char* ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace folionet::platform::http
