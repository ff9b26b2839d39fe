#include "internal/service/changes/change.hpp"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace folionet::internal::service::changes {

using platform::Fail;

namespace {

// Stored in rows: after a renaming, rows already written under the old text would read as an
// unknown kind.
constexpr std::string_view kCache = "cache";
constexpr std::string_view kSignOut = "signout";
constexpr std::string_view kPassword = "password";

// With the library's default strict handler, dump would throw on invalid UTF-8; here each bad
// sequence becomes U+FFFD and the row is still written.
std::string dump(const nlohmann::json& j) {
  // Keys come from rows of utf8mb4 columns; a byte that is no UTF-8 would have no key to match.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

model::TimePoint fromSeconds(std::int64_t s) { return model::TimePoint(std::chrono::seconds(s)); }

}  // namespace

std::string KindText(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kCache:
      return std::string(kCache);
    case Change::Kind::kSignOut:
      return std::string(kSignOut);
    case Change::Kind::kPasswordChange:
      return std::string(kPassword);
  }
  return std::string(kCache);
}

std::string BodyText(const Change& change) {
  switch (change.kind) {
    case Change::Kind::kCache:
      return dump(nlohmann::json(change.keys));
    case Change::Kind::kSignOut:
      // Each inner pair starts with a string, so the library builds an object rather than an array
      // of arrays.
      return dump({{"digest", change.digest}, {"name", change.name}, {"exp", change.exp}});
    case Change::Kind::kPasswordChange:
      return dump({{"name", change.name}, {"exp", change.exp}});
  }
  // Matches KindText's fallback: together they read back as a cache change without keys, which
  // removes nothing.
  return "[]";
}

model::TimePoint ExpiresAt(const Change& change, std::chrono::system_clock::time_point now,
                           std::chrono::nanoseconds keep) {
  // The last second a DATETIME holds stands for "never".
  static const model::TimePoint kNever =
      model::TimePoint(std::chrono::sys_days(std::chrono::year(9999) / 12 / 31)) +
      std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(59);
  if (change.kind == Change::Kind::kCache) {
    return std::chrono::floor<std::chrono::microseconds>(now + keep);
  }
  // A token is refused from the second its "exp" names; one more second for the clocks of
  // other servers.
  if (change.exp <= 0) return kNever;
  // `keep` plays no part here: an exp of 1'800'000'000 gives 1'800'000'001.
  return fromSeconds(change.exp + 1);
}

platform::Result<Change> ReadChange(std::string_view kind, std::string_view body) {
  Change c;
  try {
    // Parsed before the kind is looked at, so a malformed body is reported as such even under an
    // unknown kind.
    const nlohmann::json j = nlohmann::json::parse(body);
    if (kind == kCache) {
      c.kind = Change::Kind::kCache;
      c.keys = j.get<std::vector<std::string>>();
    } else if (kind == kSignOut) {
      c.kind = Change::Kind::kSignOut;
      c.digest = j.at("digest").get<std::string>();
      c.name = j.at("name").get<std::string>();
      c.exp = j.at("exp").get<std::int64_t>();
    } else if (kind == kPassword) {
      c.kind = Change::Kind::kPasswordChange;
      c.name = j.at("name").get<std::string>();
      c.exp = j.at("exp").get<std::int64_t>();
    } else {
      return Fail(fmt::format("unknown kind of change \"{}\"", kind));
    }
  } catch (const std::exception& e) {
    // Malformed JSON, a missing field and a value of the wrong type all throw, and end here as an
    // error.
    return Fail(fmt::format("the body of a \"{}\" change does not read: {}", kind, e.what()));
  }
  return c;
}

}  // namespace folionet::internal::service::changes
