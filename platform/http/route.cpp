/*
 * Parses a route pattern once into typed segments, then compares request paths with them piece by
 * piece, without splitting the path into a list. Parse turns each piece into a literal, a
 * parameter with an optional constraint, or a wildcard. Match and MatchPrefix walk the path with a
 * position that moves past each slash; a position of size + 1 means the path is used up, and both
 * rely on that.
 */
#include "platform/http/route.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {
namespace {

using platform::EqualsIgnoreCase;
using platform::ToLower;

// Splits "/a/b" into {"a","b"}; "/" into {}. '/' inside <...> does not split.
std::vector<std::string_view> SplitPattern(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int depth = 0;
  // Runs one step past the end so that the last piece is pushed by the same branch; the size
  // checks keep p[i] in range there. Empty pieces are dropped, so "//a/" splits like "/a".
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] == '<') ++depth;
    if (i < p.size() && p[i] == '>') --depth;
    if (i == p.size() || (p[i] == '/' && depth == 0)) {
      if (i > start) out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// An integer as the path's `:id<int>` means it: one optional sign, then decimal digits only,
// within 64 bits.
bool IsInt(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty() ||
      !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return false;
  }
  // from_chars takes a '-' of its own, so it sees the digits alone; the magnitude of INT64_MIN
  // is one more than INT64_MAX.
  unsigned long long v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits too large for 64 unsigned bits end here with an error code, before the signed limit is
  // compared.
  if (ec != std::errc{} || ptr != s.data() + s.size()) return false;
  return v <= static_cast<unsigned long long>(INT64_MAX) + (negative ? 1 : 0);
}

}  // namespace

std::string_view TrimTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

Result<Pattern> Pattern::Parse(std::string_view pattern) {
  const auto bad = [&](std::string_view why) {
    return Fail(fmt::format("route pattern \"{}\": {}", pattern, why));
  };
  Pattern p;
  p.text_ = pattern;
  for (std::string_view seg : SplitPattern(pattern)) {
    Segment s;
    // Only a segment that is exactly "*" is a wildcard; "a*" stays a literal.
    if (seg == "*") {
      s.kind = Segment::Kind::kWildcard;
    } else if (seg.front() == ':') {
      s.kind = Segment::Kind::kParam;
      const auto lt = seg.find('<');
      s.text = std::string(
          seg.substr(1, lt == std::string_view::npos ? std::string_view::npos : lt - 1));
      if (s.text.empty()) return bad("parameter without a name");
      if (s.text.find_first_of("<>()") != std::string::npos) return bad("malformed parameter");
      if (lt != std::string_view::npos) {
        // With '>' known to be last, the length below cannot wrap around: in ":id<int>" lt is 3
        // and the size 8, which leaves the 3 characters of "int".
        if (seg.back() != '>') return bad("constraint not closed by '>'");
        const std::string_view c = seg.substr(lt + 1, seg.size() - lt - 2);
        if (c == "int") {
          s.isInt = true;
        } else if (c.starts_with("regex(") && c.ends_with(")") && c.size() > 7) {
          try {
            // The 7 is "regex(" plus the closing ")", so "regex(^en$)" gives "^en$".
            s.re.emplace(std::string(c.substr(6, c.size() - 7)), std::regex::ECMAScript);
          } catch (const std::regex_error& e) {
            return bad(fmt::format("bad regular expression: {}", e.what()));
          }
        } else {
          return bad(fmt::format("unknown constraint <{}>", c));
        }
      }
    } else {
      if (seg.find_first_of("<>") != std::string_view::npos) return bad("stray '<' or '>'");
      s.text = ToLower(seg);
    }
    p.segments_.push_back(std::move(s));
  }
  return p;
}

bool Pattern::Match(std::string_view path,
                    std::vector<std::pair<std::string, std::string>>& params) const {
  // Values are added as segments match, so after a false result params may hold those of the
  // earlier segments.
  params.clear();
  path = TrimTrailingSlash(path);
  std::size_t pos = path.empty() || path.front() != '/' ? 0 : 1;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& s = segments_[i];
    if (s.kind == Segment::Kind::kWildcard) {
      params.emplace_back("*", std::string(pos <= path.size() ? path.substr(pos) : ""));
      return true;
    }
    if (pos > path.size()) return false;
    const std::size_t slash = path.find('/', pos);
    const std::string_view seg =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Two slashes in a row leave an empty segment, which not even a parameter accepts.
    if (seg.empty()) return false;
    if (s.kind == Segment::Kind::kLiteral) {
      if (!EqualsIgnoreCase(seg, s.text)) return false;
    } else {
      if (s.isInt && !IsInt(seg)) return false;
      // A search, not a full match: without ^ and $ an expression such as "en" also accepts
      // "denim".
      if (s.re && !std::regex_search(seg.begin(), seg.end(), *s.re)) return false;
      params.emplace_back(s.text, std::string(seg));
    }
    // In "/a/b" the position goes from 1 to 3 and then to 5, one past the size of 4.
    pos = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
  }
  // Every request segment must be consumed; "/" matches only the empty pattern.
  return pos > path.size() || (segments_.empty() && path == "/");
}

// Stops when the segments run out and ignores the rest of the path; the pattern "/" has no
// segments, so it matches every path.
bool Pattern::MatchPrefix(std::string_view path) const {
  path = TrimTrailingSlash(path);
  std::size_t pos = 1;
  for (const Segment& s : segments_) {
    if (pos > path.size()) return false;
    const std::size_t slash = path.find('/', pos);
    const std::string_view seg =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!EqualsIgnoreCase(seg, s.text)) return false;
    pos = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
  }
  return true;
}

}  // namespace folionet::platform::http
