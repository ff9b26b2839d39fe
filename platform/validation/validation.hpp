#pragma once

// Form validation: rules over text values and the per-field error set they produce.
//
//   validation::Errors errs;
//   errs.Field("Title", form.Title, {validation::Required(), validation::Length(1, 255)});
//   if (errs.Field("URL", form.URL, {validation::Required()})) {
//     // further checks that must wait (a lookup), run only when the rules above passed
//   }
//   return errs.Err();
//
// The set becomes an ordinary Error whose detail is the set itself, so that callers can find
// the messages again with As<Errors>() after any number of wraps.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::platform::validation {

// One check of a text value with the message it gives when the value fails.
class Rule {
 public:
  using Check = std::function<bool(std::string_view value)>;

  Rule(Check check, std::string message);

  // The same check with another message.
  [[nodiscard]] Rule WithMessage(std::string message) const;

  // No value when `value` passes, else the rule's message.
  [[nodiscard]] std::optional<std::string> Validate(std::string_view value) const;

 private:
  Check check;
  std::string message;
};

// Fails on the empty text only; blanks count as content. Message "cannot be blank".
[[nodiscard]] Rule Required();

// The number of Unicode code points must lie in [min, max]; the empty text passes, so pair it
// with Required where a value must be there. Bytes that are not valid UTF-8 count one each.
// Message "the length must be between MIN and MAX".
[[nodiscard]] Rule Length(std::size_t min, std::size_t max);

// The text must be well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF), as a utf8mb4 column takes it. Message "must be valid UTF-8".
[[nodiscard]] Rule UTF8();

// At most `max` bytes, whatever they encode. Message "must be at most MAX bytes long".
[[nodiscard]] Rule MaxBytes(std::size_t max);

// A rule of the caller's: `check` tells whether a value passes.
[[nodiscard]] Rule By(Rule::Check check, std::string message);

// Code points in `text`, counted as Length counts them.
[[nodiscard]] std::size_t CodePoints(std::string_view text);

// Whether `text` is well-formed UTF-8, as UTF8 checks it.
[[nodiscard]] bool IsUTF8(std::string_view text);

// The per-field error set: field name to the message of its first failing rule.
class Errors final : public ErrorDetail {
 public:
  // Runs `rules` over `value` in order and keeps the first failure as the field's message.
  // True when every rule passed.
  bool Field(const std::string& name, std::string_view value, std::initializer_list<Rule> rules);

  // Records a failure found by other means. A field keeps its first message.
  void Add(const std::string& name, std::string message);

  [[nodiscard]] bool Empty() const { return fields.empty(); }
  [[nodiscard]] bool Has(std::string_view name) const { return fields.contains(name); }
  [[nodiscard]] const std::map<std::string, std::string, std::less<>>& Fields() const {
    return fields;
  }

  // "Name: message; Other: message." with the fields in byte order of their names; "" when empty.
  [[nodiscard]] std::string Text() const;

  // No error when the set is empty; otherwise an error with Text() as its text that carries a
  // copy of the set.
  [[nodiscard]] Result<void> Err() const;

 private:
  std::map<std::string, std::string, std::less<>> fields;
};

}  // namespace folionet::platform::validation
