/*
 * Builds a log line by appending text rather than filling a JSON object, so member order and
 * repeated keys survive. FormatRecord writes the three fixed members, then walks the attribute
 * list; keys and values go through AppendJSON, which leaves quoting and escaping to the JSON
 * library.
 */
#include "shared/logger/record.hpp"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>

namespace folionet::shared::logger {
namespace {

void AppendJSON(std::string& out, const Value& value) {
  // An indent of -1 keeps the value on one line. The default error handler would throw on invalid
  // UTF-8.
  out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

void AppendMember(std::string& out, std::string_view key, const Value& value) {
  out += ',';
  AppendJSON(out, Value(key));
  out += ':';
  AppendJSON(out, value);
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, so `nanos` stays within 0 to 999999999 even for times before
  // 1970.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto nanos = duration_cast<nanoseconds>(time - seconds).count();
  const time_t t = system_clock::to_time_t(seconds);
  struct tm local {};
  localtime_r(&t, &local);

  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09d}", nanos);
    // 500000000 becomes "5" and 001200000 becomes "0012".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  // RFC 3339 offsets have no seconds; historic zones with second offsets are cut to minutes.
  const long offsetMinutes = local.tm_gmtoff / 60;
  if (offsetMinutes == 0) {
    out += 'Z';
  } else {
    const long magnitude = std::labs(offsetMinutes);
    out += fmt::format("{}{:02d}:{:02d}", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
  }
  return out;
}

std::string FormatRecord(std::chrono::system_clock::time_point time, Level level,
                         std::string_view msg, const Args& attrs) {
  std::string out = "{\"time\":";
  AppendJSON(out, Value(FormatTime(time)));
  out += ",\"level\":";
  AppendJSON(out, Value(LevelText(level)));
  out += ",\"msg\":";
  AppendJSON(out, Value(msg));

  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (const auto* attr = std::get_if<Attr>(&attrs[i])) {
      AppendMember(out, attr->key, attr->value);
      continue;
    }
    const Value& element = std::get<Value>(attrs[i]);
    // A key pairs only with a plain Value right after it: {"a", 1, "b"} gives "a":1 and then
    // "_unkeyed":"b", while {7, "a", 1} gives "_unkeyed":7 and then "a":1.
    const bool hasValue = i + 1 < attrs.size() && std::holds_alternative<Value>(attrs[i + 1]);
    if (element.is_string() && hasValue) {
      AppendMember(out, element.get_ref<const std::string&>(), std::get<Value>(attrs[i + 1]));
      ++i;
    } else {
      AppendMember(out, kMissingKey, element);
    }
  }
  out += "}\n";
  return out;
}

}  // namespace folionet::shared::logger
