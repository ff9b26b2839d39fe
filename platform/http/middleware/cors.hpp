#pragma once

// CORS: answers preflights and marks responses with the origins allowed to read them.
// No headers are listed as allowed or exposed, credentials are not allowed and no max-age
// is sent.

#include <string>

#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

struct CORSConfig {
  // Comma-separated origins ("https://a.com, https://*.b.com"), each trimmed; empty allows
  // every origin (blanks alone are one empty entry, which fails).
  std::string allowOrigins;
  // Comma-separated methods; empty means GET,POST,HEAD,PUT,DELETE,PATCH.
  std::string allowMethods;
};

// Fails with "[CORS] Invalid origin format in configuration: <entry>" for the first entry that
// is not an http(s) origin (optionally "scheme://*.domain" for every subdomain of domain).
[[nodiscard]] Result<Handler> NewCORS(const CORSConfig& config);

}  // namespace folionet::platform::http::middleware
