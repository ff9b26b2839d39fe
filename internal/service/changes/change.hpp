#pragma once

// What one server tells the others that share its database, through the table change_log:
// the cache keys an admin change made stale, and the sign-ins that ended. A change is one
// row: its kind, a JSON body and an expiry, after which any server may delete it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/model.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::changes {

// How often a server reads the rows it has not seen.
inline constexpr std::chrono::milliseconds kPollInterval{250};
// How far back each read goes again: a row that commits up to this long after a row with a
// higher id was read is still found (ids are handed out at insert, not at commit). Far longer
// than a save may take to commit (its statements are bounded to 30 s each); it costs a read of
// ids, the rows themselves are read once.
inline constexpr std::chrono::minutes kWindow{5};
// How long a cache change stays in the table. A server that has read nothing for this long
// less the window may have missed rows that are gone, and clears its whole cache.
inline constexpr std::chrono::minutes kKeep{15};
// How often each server deletes expired rows.
inline constexpr std::chrono::seconds kPruneEvery{60};

struct Change {
  enum class Kind { kCache, kSignOut, kPasswordChange };
  Kind kind = Kind::kCache;
  std::vector<std::string> keys;  // kCache: the cache keys to remove
  std::string name;               // kSignOut, kPasswordChange: the user's name
  std::string digest;             // kSignOut: the token's SHA-256, in lower-case hex
  // kSignOut: the token's "exp" (0: it has none); kPasswordChange: the earliest "exp" a token
  // of the user may carry from now on.
  std::int64_t exp = 0;
};

// The row's kind for each kind of change: "cache", "signout", "password".
[[nodiscard]] std::string KindText(Change::Kind kind);
// The row's body: a JSON list of keys, or an object of the sign-in's fields.
[[nodiscard]] std::string BodyText(const Change& change);
// Until when the row is kept: a cache change for kKeep from `now`; a sign-out until the
// token expires, a password change until the last token issued before it does (its earliest
// "exp"); a token without "exp" for good.
[[nodiscard]] model::TimePoint ExpiresAt(const Change& change,
                                         std::chrono::system_clock::time_point now,
                                         std::chrono::nanoseconds keep = kKeep);
// The change a row holds; an unknown kind or a body that does not read fails.
[[nodiscard]] platform::Result<Change> ReadChange(std::string_view kind, std::string_view body);

}  // namespace folionet::internal::service::changes
