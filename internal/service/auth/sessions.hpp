#pragma once

// Sign-ins ended before their tokens expire. Tokens carry only "name" and "exp", so:
// - a signed-out token is kept by its SHA-256 until its "exp" has passed (one without "exp"
//   never expires, so it is kept for good), and refused meanwhile;
// - a password change sets, for the user's name, the earliest "exp" a token may carry: one
//   second past the "exp" of a token issued at the change. Every token issued before the
//   change ("exp" less the lifetime) is refused, and so is a token without "exp" (its issue time
//   is unknown). Tokens issued from then on get at least that "exp" (ExpFor), so the token of
//   the changing browser, issued in the same second, passes. (A sign-in within the second of a
//   sign-out likewise steps past the signed-out token: see Service::GenerateToken.)
// Both live in memory only: a restart forgets them. Both are bounded, and nothing they refuse is
// let through again while it is valid:
// - past `maxRevoked` tokens, a sign-out instead refuses every token of its name issued until
//   then, as a password change does;
// - past `maxNames` names, the name whose change is oldest makes room, and its earliest "exp"
//   then holds for every name (with tokens without "exp" refused for all).
// Servers that share a database share both lists through its change log: every sign-in
// ended here is handed to the publisher, and those ended elsewhere come in through Apply, so
// that a restart no longer forgets what the log still holds.
// One mutex guards everything; nothing waits while it is held. Safe from every thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/session_service.hpp"
#include "platform/http/ctx.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::internal::service::auth {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The "exp" of a token issued at `now`: now plus the lifetime, in whole seconds since 1970.
[[nodiscard]] std::int64_t TokenExpiry(std::chrono::system_clock::time_point now,
                                       std::chrono::nanoseconds lifetime);

// A sign-in ended, as servers that share a database tell each other.
struct EndedSignIn {
  enum class Kind { kSignOut, kPasswordChange };
  Kind kind = Kind::kSignOut;
  std::string name;    // the token's "name"; the user whose password changed
  std::string digest;  // kSignOut: the token's SHA-256, in lower-case hex
  // kSignOut: the token's "exp" (0: none); kPasswordChange: the earliest "exp" its tokens may
  // carry from then on.
  std::int64_t exp = 0;
};

struct SessionLimits {
  std::size_t maxRevoked = 16384;  // signed-out tokens kept at once
  std::size_t maxNames = 10000;    // names with a password change kept at once
};

class Sessions final : public handler::admin::SessionService {
 public:
  // `lifetime` is JWT_LIFETIME; `clock` must be the one the access guard checks "exp" with.
  explicit Sessions(std::chrono::nanoseconds lifetime, SessionLimits limits = {},
                    Clock clock = std::chrono::system_clock::now)
      : lifetime(lifetime), limits(limits), clock(std::move(clock)) {}

  // handler::admin::SessionService
  void SignOut(const platform::http::Ctx& c) override;
  void PasswordChanged(const model::User& user) override;

  // False for a signed-out token, or one issued before its name's last password change.
  [[nodiscard]] bool Accepts(const platform::jwt::Token& token);
  void Revoke(const platform::jwt::Token& token);
  // Whether the token `raw` was signed out and has not expired yet.
  [[nodiscard]] bool IsRevoked(std::string_view raw);
  // Every token naming `name` issued until now is refused from now on.
  void RefuseIssuedUntilNow(const std::string& name);
  // The "exp" for a new token naming `name` that would carry `exp`: never earlier than what a
  // password change of that name requires.
  [[nodiscard]] std::int64_t ExpFor(const std::string& name, std::int64_t exp);

  // Every sign-in ended here from now on also goes to `publish` (called without the lock
  // held). Set before serving.
  void SetPublisher(std::function<void(const EndedSignIn&)> publish);
  // A sign-in another server ended: refused here as it is there. One that does not read (a
  // digest that is no SHA-256) is ignored.
  void Apply(const EndedSignIn& ended);

  [[nodiscard]] std::size_t RevokedCount();
  [[nodiscard]] std::size_t NameCount();

 private:
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };
  // Expiry first, so the queue's top expires soonest.
  using Expiring = std::pair<double, Digest>;

  [[nodiscard]] static Digest DigestOf(std::string_view raw);
  // False when the token was added or its name refused; true when nothing changed.
  bool RevokeDigest(const Digest& digest, const std::string& name, double expires);
  void DropExpiredLocked(double nowSeconds);
  void RefuseLocked(const std::string& name, std::int64_t earliestExp);

  const std::chrono::nanoseconds lifetime;
  const SessionLimits limits;
  const Clock clock;
  std::function<void(const EndedSignIn&)> publish;

  std::mutex mutex;
  std::unordered_set<Digest, DigestHash> revoked;
  std::priority_queue<Expiring, std::vector<Expiring>, std::greater<>> revokedByExpiry;
  // Name to the earliest "exp" its tokens may carry.
  std::unordered_map<std::string, std::int64_t> earliestExp;
  // What the names that made room left behind: the earliest "exp" for every name.
  std::int64_t floorExp = std::numeric_limits<std::int64_t>::min();
};

}  // namespace folionet::internal::service::auth
