#pragma once

// Content negotiation and validators: which of a body's encodings and media types a request
// accepts, and whether its If-None-Match names the answer's entity tag.

#include <string_view>

namespace folionet::platform::http {

enum class Encoding { kIdentity, kGzip, kBrotli };

// What the encodings a body is available in.
struct Available {
  bool gzip = false;
  bool brotli = false;
};

// The encoding to answer with, for the request header `acceptEncoding`: the one available
// with the highest q-value ("*" stands for every coding not listed, "x-gzip" for gzip),
// brotli before gzip before identity on a tie. Without the header, or when it refuses every
// available encoding, identity: the unencoded body is always there to send.
[[nodiscard]] Encoding ChooseEncoding(std::string_view acceptEncoding, Available available);

// The Content-Encoding value of `e` ("" for identity).
[[nodiscard]] std::string_view EncodingName(Encoding e);

// The q-value, in thousandths (0..1000), that the Accept header `accept` gives the media type
// `type` ("text/plain") by name, compared without regard to case; the highest where it is
// named more than once. Parameters other than q do not matter, nor do ranges with wildcards
// ("text/*", "*/*"); -1 when `type` is not named. A range with a malformed q is left out.
[[nodiscard]] int AcceptQuality(std::string_view accept, std::string_view type);

// True when the If-None-Match header `ifNoneMatch` is "*" or lists `etag` (a quoted tag),
// compared weakly: a W/ prefix on either side does not matter.
[[nodiscard]] bool NoneMatchHit(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace folionet::platform::http
