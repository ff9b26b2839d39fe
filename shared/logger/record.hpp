#pragma once

// The log record: one JSON object on one line, members "time", "level", "msg", then the
// attributes in their order, ended by a line feed. The same text goes to every sink.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/logger/level.hpp"

namespace folionet::shared::logger {

// An attribute value in its JSON form: text, integer, float, bool, or any JSON value.
using Value = nlohmann::ordered_json;

// A ready member of a record.
struct Attr {
  // Not an aggregate, so a bare text in an Args list is a key, never half an Attr.
  Attr(std::string key, Value value) : key(std::move(key)), value(std::move(value)) {}

  std::string key;
  Value value;
};

// One element of an attribute list. The list alternates a key (a text Value) and its value;
// an Attr element is one member by itself.
using Arg = std::variant<Value, Attr>;
using Args = std::vector<Arg>;

// Key of the member written for a list element that has no key: a value where a key was
// expected, or a key with nothing after it. Kept rather than dropped so nothing logged is lost.
inline constexpr std::string_view kMissingKey = "_unkeyed";

// RFC 3339 in the process's local offset: seconds, then up to nine fraction digits with
// trailing zeros dropped (no dot for a whole second), then "Z" for a zero offset or "+hh:mm".
[[nodiscard]] std::string FormatTime(std::chrono::system_clock::time_point time);

// The whole line, line feed included. Members are appended as text, so an attribute whose key
// repeats "msg" or another attribute's key is written as given, never merged or replaced.
// Invalid UTF-8 in texts is replaced by U+FFFD rather than failing.
[[nodiscard]] std::string FormatRecord(std::chrono::system_clock::time_point time, Level level,
                                       std::string_view msg, const Args& attrs);

}  // namespace folionet::shared::logger
