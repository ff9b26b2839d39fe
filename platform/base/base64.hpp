#pragma once

// Standard Base64 (RFC 4648 alphabet, with padding), as HTTP basic auth and SMTP use it, and
// the URL-safe alphabet without padding that compact tokens use.

#include <optional>
#include <string>
#include <string_view>

namespace folionet::platform {

[[nodiscard]] std::string EncodeBase64(std::string_view bytes);
// Strict: the standard alphabet with padding only; nullopt on anything else (blanks too).
[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view text);

[[nodiscard]] std::string EncodeBase64URL(std::string_view bytes);
// Strict: the URL-safe alphabet without padding, and only the one text each byte string
// encodes to (unused low bits zero), so that a token has a single spelling.
[[nodiscard]] std::optional<std::string> DecodeBase64URL(std::string_view text);

}  // namespace folionet::platform
