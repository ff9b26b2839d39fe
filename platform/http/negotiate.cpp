/*
 * Parses Accept-Encoding, Accept and If-None-Match as comma-separated lists, working on views into
 * the caller's text without copying it. Q-values become integers in thousandths through ParseQ, so
 * they compare exactly. Parse collects the weights from which ChooseEncoding picks, while
 * AcceptQuality scans for one media type with the help of MediaRangeQ. Malformed weights drop the
 * item they belong to and never fail the whole header.
 */
#include "platform/http/negotiate.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {
namespace {

constexpr std::string_view kBlank = " \t";

// A q-value in thousandths, 0..1000; nullopt for text that is not one.
std::optional<int> ParseQ(std::string_view v) {
  v = platform::Trim(v, kBlank);
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int whole = v[0] - '0';
  int thousandths = 0;
  if (v.size() > 1) {
    // Five characters allow three decimals at most, so scale is still at least 1 for the last
    // digit. "0.75" adds 700 and 50 to give 750.
    if (v[1] != '.' || v.size() > 5) return std::nullopt;
    int scale = 100;
    for (char ch : v.substr(2)) {
      if (ch < '0' || ch > '9') return std::nullopt;
      thousandths += (ch - '0') * scale;
      scale /= 10;
    }
  }
  const int q = whole * 1000 + thousandths;
  // The leading 1 admits text such as "1.001", which comes to 1001 and is rejected here.
  return q <= 1000 ? std::optional(q) : std::nullopt;
}

// The q-values a header gives each coding we know, -1 where it names none.
struct Weights {
  int identity = -1, gzip = -1, brotli = -1, any = -1;
};

Weights Parse(std::string_view header) {
  Weights w;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // The header moves on before the item is examined, so a continue below cannot loop on the same
    // item.
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    int q = 1000;
    const auto semi = item.find(';');
    if (semi != std::string_view::npos) {
      // Only the q parameter counts; a malformed one leaves the coding out.
      std::string_view param = platform::Trim(item.substr(semi + 1), kBlank);
      if (param.size() < 2 || platform::AsciiLower(param[0]) != 'q' ||
          platform::Trim(param.substr(1), kBlank).substr(0, 1) != "=") {
        continue;
      }
      param = platform::Trim(param.substr(1), kBlank).substr(1);
      const auto parsed = ParseQ(param);
      if (!parsed) continue;
      q = *parsed;
      item = item.substr(0, semi);
    }
    const std::string_view name = platform::Trim(item, kBlank);
    if (platform::EqualsIgnoreCase(name, "br")) {
      w.brotli = q;
    } else if (platform::EqualsIgnoreCase(name, "gzip") ||
               platform::EqualsIgnoreCase(name, "x-gzip")) {
      // Both names share one slot, so the higher weight counts: "gzip;q=0.2, x-gzip;q=0.8" gives
      // 800 in either order.
      w.gzip = std::max(w.gzip, q);
    } else if (platform::EqualsIgnoreCase(name, "identity")) {
      w.identity = q;
    } else if (name == "*") {
      w.any = q;
    }
  }
  return w;
}

// The q parameter among a media range's parameters (the text after its type), 1000 without
// one; nullopt when it is malformed.
std::optional<int> MediaRangeQ(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    const std::string_view param = platform::Trim(params.substr(0, semi), kBlank);
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    // The first q ends the scan: "version=0.0.4;q=0.5" passes over version and returns 500.
    if (platform::EqualsIgnoreCase(platform::Trim(param.substr(0, eq), kBlank), "q")) {
      return ParseQ(param.substr(eq + 1));
    }
  }
  return 1000;
}

// An entity tag without its weak prefix.
std::string_view Opaque(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

Encoding ChooseEncoding(std::string_view acceptEncoding, Available available) {
  if (acceptEncoding.empty()) return Encoding::kIdentity;
  const Weights w = Parse(acceptEncoding);
  // A coding named with q=0 keeps its 0 and does not fall back to "*": "gzip;q=0, *" refuses gzip
  // but gives brotli 1000.
  const int brotli = w.brotli >= 0 ? w.brotli : std::max(w.any, 0);
  const int gzip = w.gzip >= 0 ? w.gzip : std::max(w.any, 0);
  // Identity is acceptable unless refused by name, or by "*" without being named.
  const int identity = w.identity >= 0 ? w.identity : (w.any >= 0 ? w.any : 1);
  Encoding best = Encoding::kIdentity;
  // An unnamed identity weighs 1, the least a positive q can be, so an accepted coding wins even
  // at 0.001. With "identity, gzip;q=0.5" it weighs 1000 and stays.
  int bestQ = identity;
  // The test for above zero matters when identity is 0 as well: the tie would otherwise select a
  // refused coding. Trying brotli last with >= gives it the ties.
  if (available.gzip && gzip > 0 && gzip >= bestQ) {
    best = Encoding::kGzip;
    bestQ = gzip;
  }
  if (available.brotli && brotli > 0 && brotli >= bestQ) best = Encoding::kBrotli;
  return best;
}

std::string_view EncodingName(Encoding e) {
  switch (e) {
    case Encoding::kGzip:
      return "gzip";
    case Encoding::kBrotli:
      return "br";
    case Encoding::kIdentity:
      break;
  }
  return "";
}

int AcceptQuality(std::string_view accept, std::string_view type) {
  // Starting at -1 keeps a type that is not named apart from one refused with q=0, which returns
  // 0.
  int best = -1;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    const std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    const auto semi = range.find(';');
    const std::string_view name = platform::Trim(range.substr(0, semi), kBlank);
    if (!platform::EqualsIgnoreCase(name, type)) continue;
    const auto q =
        MediaRangeQ(semi == std::string_view::npos ? std::string_view{} : range.substr(semi + 1));
    if (q) best = std::max(best, *q);
  }
  return best;
}

bool NoneMatchHit(std::string_view ifNoneMatch, std::string_view etag) {
  const std::string_view want = Opaque(etag);
  while (!ifNoneMatch.empty()) {
    const auto comma = ifNoneMatch.find(',');
    const std::string_view tag = platform::Trim(ifNoneMatch.substr(0, comma), kBlank);
    ifNoneMatch =
        comma == std::string_view::npos ? std::string_view{} : ifNoneMatch.substr(comma + 1);
    // The empty check stops a blank item, as between two commas, from matching an empty etag.
    if (tag == "*" || (!tag.empty() && Opaque(tag) == want)) return true;
  }
  return false;
}

}  // namespace folionet::platform::http
