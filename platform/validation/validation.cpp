/*
 * Builds rules as closures over text and collects their failures per field. Errors::Field asks the
 * rules one by one, and the first message goes through Add into a map sorted by field name, which
 * Text and Err turn into one error. Length and UTF8 both rest on SequenceAt, so they agree on what
 * a valid sequence is.
 */
#include "platform/validation/validation.hpp"

#include <utility>

#include <fmt/format.h>

namespace folionet::platform::validation {

Rule::Rule(Check check, std::string message)
    : check(std::move(check)), message(std::move(message)) {}

Rule Rule::WithMessage(std::string other) const { return Rule(check, std::move(other)); }

std::optional<std::string> Rule::Validate(std::string_view value) const {
  if (check(value)) return std::nullopt;
  return message;
}

Rule Required() {
  return Rule([](std::string_view v) { return !v.empty(); }, "cannot be blank");
}

Rule Length(std::size_t min, std::size_t max) {
  return Rule(
      [min, max](std::string_view v) {
        if (v.empty()) return true;
        const std::size_t n = CodePoints(v);
        return n >= min && n <= max;
      },
      fmt::format("the length must be between {} and {}", min, max));
}

Rule UTF8() {
  return Rule([](std::string_view v) { return IsUTF8(v); }, "must be valid UTF-8");
}

Rule MaxBytes(std::size_t max) {
  return Rule([max](std::string_view v) { return v.size() <= max; },
              fmt::format("must be at most {} bytes long", max));
}

Rule By(Rule::Check check, std::string message) {
  return Rule(std::move(check), std::move(message));
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t SequenceAt(const unsigned char* s, std::size_t size, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  // The range the second byte must lie in rules out the overlong and out-of-range forms.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // Starts at C2 because C0 and C1 could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 9F BF would be U+07FF, which fits in two bytes, so A0 is the lowest second byte; ED A0
    // would open the surrogates at U+D800.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // F0 90 begins at U+10000, the first code point that needs four bytes; F4 8F ends at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  // A stray continuation byte leaves len at 0. The size test must precede the loop, which would
  // otherwise read past the end of a cut sequence.
  if (len == 0 || i + len > size) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = s[i + k];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

}  // namespace

std::size_t CodePoints(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t len = SequenceAt(s, text.size(), i);
    // Stepping one byte over a bad one guarantees progress and lets a valid sequence right behind
    // it count normally.
    i += len == 0 ? 1 : len;
  }
  return count;
}

bool IsUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = SequenceAt(s, text.size(), i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool Errors::Field(const std::string& name, std::string_view value,
                   std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    if (auto message = rule.Validate(value)) {
      Add(name, std::move(*message));
      return false;
    }
  }
  return true;
}

void Errors::Add(const std::string& name, std::string message) {
  // try_emplace leaves an existing entry alone, which is what makes the first message win.
  fields.try_emplace(name, std::move(message));
}

std::string Errors::Text() const {
  std::string text;
  for (const auto& [name, message] : fields) {
    if (!text.empty()) text += "; ";
    text.append(name).append(": ").append(message);
  }
  if (!text.empty()) text += '.';
  return text;
}

Result<void> Errors::Err() const {
  if (fields.empty()) return {};
  return Fail(Error::WithDetail(Text(), *this));
}

}  // namespace folionet::platform::validation
