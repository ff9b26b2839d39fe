/*
 * Turns urlencoded and multipart text into a Form, and converts between plain text and percent
 * escapes. ParseFormBody chooses a parser by content type; the urlencoded one splits first and
 * decodes each key and value afterwards, while the multipart one cuts raw bytes at the boundary.
 * Both count pieces against FormLimits as they go, so an oversized input stops early. Failures in
 * a body carry an HTTP status: 400 for bad syntax, 413 past a limit, 422 for another content type.
 * The functions share no mutable state.
 */
#include "platform/http/form.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/base/strings.hpp"
#include "platform/http/status_error.hpp"

namespace folionet::platform::http {
namespace {

// Returns -1 for anything but a hex digit, so callers can test for below zero; 'c' gives 12.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using platform::EqualsIgnoreCase;

std::string_view Trim(std::string_view s) { return platform::Trim(s, " \t"); }

// The value of parameter `name` in a header value such as `form-data; name="x"`.
std::string HeaderParam(std::string_view value, std::string_view name) {
  // Starts at the first ";", so the main value before it is never taken for a parameter.
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view item = Trim(rest.substr(0, next));
    // next counts from the start of rest, which is pos + 1 in value. In `form-data; name="x";
    // filename="y"` pos goes from 9 to 9 + 1 + 9 = 19. It must move before the continue below, or
    // an unmatched item would be read forever.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(item.substr(0, eq)), name)) continue;
    std::string_view v = Trim(item.substr(eq + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

Error BadBody(std::string why) { return NewError(400, "bad form body: " + why); }

Error TooManyFields(const FormLimits& limits) {
  return NewError(413, fmt::format("form has more than {} fields", limits.fields));
}
Error NameTooLong(const FormLimits& limits) {
  return NewError(413, fmt::format("form field name longer than {} bytes", limits.nameBytes));
}

}  // namespace

// The first value wins for a repeated name. Absent and empty both give "", and Has tells them
// apart.
std::string Form::Value(std::string_view name) const {
  for (const auto& [k, v] : values_) {
    if (k == name) return v;
  }
  return {};
}

std::vector<std::string> Form::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : values_) {
    if (k == name) out.push_back(v);
  }
  return out;
}

bool Form::Has(std::string_view name) const {
  return std::any_of(values_.begin(), values_.end(),
                     [&](const auto& kv) { return kv.first == name; });
}

Result<std::string> PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A digit missing at the end of the input counts as -1, so "%" and "%2" fail like "%zz". For
      // "%2F", hi is 2 and lo 15, giving 47, the slash.
      const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Fail("invalid percent escape");
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits, and the loop's own step passes the "%". Output is not scanned again,
      // so "%252F" becomes "%2F" and no further.
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Spelled out in ASCII ranges so that the locale has no say; bytes from 128 up are not letters
// here and get escaped.
bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// c must be unsigned: a negative char would shift to an index outside kHexDigits.
void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 15]);
}

// What a path keeps as it is besides letters and digits: unreserved characters, the
// sub-delimiters that mean nothing to the router, and "/".
constexpr std::string_view kPathKeeps = "/-._~!$&*+,:;=@";

std::string EncodePath(std::string_view path, bool keepEscapes) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char ch = path[i];
    const auto c = static_cast<unsigned char>(ch);
    // Only the "%" needs this test, since its two hex digits pass as letters or digits on the next
    // rounds. With keepEscapes "a%2Fb" stays as it is; without it the result is "a%252Fb". A "%"
    // that starts no full escape becomes "%25" either way.
    const bool escape = keepEscapes && ch == '%' && i + 2 < path.size() &&
                        HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0;
    if (IsAlnum(c) || kPathKeeps.find(ch) != std::string_view::npos || escape) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string PercentEncodePath(std::string_view path) { return EncodePath(path, false); }

std::string PercentEncodePathKeepingEscapes(std::string_view path) {
  return EncodePath(path, true);
}

std::string PercentEncodeSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The slash is escaped here, unlike in EncodePath, so the text remains one path segment.
    if (IsAlnum(c) || (ch != '/' && kPathKeeps.find(ch) != std::string_view::npos)) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

Result<Form> ParseUrlEncoded(std::string_view body, const FormLimits& limits) {
  Form form;
  for (std::size_t pieces = 0; !body.empty(); ++pieces) {
    // Empty pieces count too, which bounds the work for a body such as "&&&&". Exactly
    // limits.fields pieces still pass, because the loop ends once the body is used up.
    if (pieces == limits.fields) return Fail(TooManyFields(limits));
    const auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" divides the pair: "a=b=c" is "a" with "b=c", and "a" alone gets an empty
    // value. Splitting before decoding keeps an escaped "&" or "=" inside its key or value.
    const auto eq = pair.find('=');
    const std::string_view rawKey = pair.substr(0, eq);
    // An escape is three bytes: a longer raw name cannot decode short enough.
    if (rawKey.size() / 3 > limits.nameBytes) return Fail(NameTooLong(limits));
    auto key = PercentDecode(rawKey, true);
    auto value = PercentDecode(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!key || !value) return Fail(BadBody("invalid percent escape"));
    // The raw test above only rules out hopeless lengths before decoding. With nameBytes at 100, a
    // plain key of 302 bytes passes it (302 / 3 is 100) and is refused here.
    if (key->size() > limits.nameBytes) return Fail(NameTooLong(limits));
    form.Add(std::move(*key), std::move(*value));
  }
  return form;
}

Result<Form> ParseMultipart(std::string_view contentType, std::string_view body,
                            const FormLimits& limits) {
  const std::string boundary = HeaderParam(contentType, "boundary");
  if (boundary.empty()) return Fail(BadBody("multipart boundary missing"));
  const std::string delimiter = "--" + boundary;
  // The CRLF before a delimiter belongs to the delimiter, so it is searched for together with it
  // and stays out of the part's data.
  const std::string partEnd = "\r\n" + delimiter;

  Form form;
  // Whatever precedes the first delimiter is skipped.
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return Fail(BadBody("multipart boundary not found"));
  pos += delimiter.size();
  for (std::size_t parts = 0;; ++parts) {
    // pos stands just behind a delimiter that was found, so it is at most body.size() and substr
    // cannot throw; a body ending there yields an empty piece and fails the next test. Text after
    // the closing delimiter is ignored.
    if (body.substr(pos, 2) == "--") return form;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return Fail(BadBody("malformed multipart delimiter"));
    // Comes after the closing test, so a body with exactly limits.fields parts is accepted.
    if (parts == limits.fields) return Fail(TooManyFields(limits));
    pos += 2;
    const std::size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return Fail(BadBody("malformed multipart part"));
    std::string_view head = body.substr(pos, headEnd - pos);
    const std::size_t dataStart = headEnd + 4;
    const std::size_t next = body.find(partEnd, dataStart);
    if (next == std::string_view::npos) return Fail(BadBody("unterminated multipart part"));
    std::string_view data = body.substr(dataStart, next - dataStart);

    std::string disposition, partType;
    // Header lines without a colon are skipped, and when a header is repeated the last one counts.
    while (!head.empty()) {
      const auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = Trim(line.substr(0, colon));
      if (EqualsIgnoreCase(name, "Content-Disposition")) disposition = Trim(line.substr(colon + 1));
      if (EqualsIgnoreCase(name, "Content-Type")) partType = Trim(line.substr(colon + 1));
    }
    const std::string field = HeaderParam(disposition, "name");
    // Tested before the part's data is copied into the form.
    if (field.size() > limits.nameBytes) return Fail(NameTooLong(limits));
    if (disposition.find("filename") != std::string::npos) {
      form.AddFile(
          FormFile{field, HeaderParam(disposition, "filename"), partType, std::string(data)});
    } else {
      form.Add(field, std::string(data));
    }
    // next is at the CR of partEnd: 2 passes the CRLF and the rest passes the delimiter. With
    // boundary "X" the delimiter is 3 bytes, so next = 50 gives pos = 55.
    pos = next + 2 + delimiter.size();
  }
}

Result<Form> ParseFormBody(std::string_view contentType, std::string_view body,
                           const FormLimits& limits) {
  // Parameters such as a charset are cut off before the type is compared; a missing content type
  // is empty here and ends in the 422.
  std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (EqualsIgnoreCase(type, "application/x-www-form-urlencoded")) {
    return ParseUrlEncoded(body, limits);
  }
  if (EqualsIgnoreCase(type, "multipart/form-data")) {
    // Gets the full contentType, not the trimmed type, because the boundary is one of its
    // parameters.
    return ParseMultipart(contentType, body, limits);
  }
  return Fail(NewError(422));
}

}  // namespace folionet::platform::http
