/*
 * Keeps the record of ended sign-ins and answers from it whether a verified token still counts.
 * Endings made here come through SignOut, Revoke, PasswordChanged or RefuseIssuedUntilNow, change
 * the record under the mutex, and go to the publisher after it is released. Endings from elsewhere
 * enter through Apply, which uses the same helpers but does not publish, so they are not echoed.
 * Helpers whose names end in Locked expect the caller to hold the mutex, which is not recursive.
 */
#include "internal/service/auth/sessions.hpp"

#include <algorithm>
#include <any>
#include <cstring>
#include <optional>

#include <openssl/evp.h>

#include "internal/service/auth/auth.hpp"

namespace folionet::internal::service::auth {
namespace {

// Whole seconds, as a double because a token's "exp" is a JSON number that may have a fraction.
double SecondsAt(std::chrono::system_clock::time_point t) {
  return static_cast<double>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

// The name the token signs in; tokens that name none count as one name of their own.
std::string NameOf(const platform::jwt::Token& token) {
  const auto name = token.claims.find("name");
  return name != token.claims.end() && name->is_string() ? name->get<std::string>() : "";
}

// "exp", or nullopt when the token never expires (no "exp", or 0, as the guard reads it).
std::optional<double> ExpOf(const platform::jwt::Token& token) {
  const auto exp = token.claims.find("exp");
  // An "exp" that is not a number counts as none.
  if (exp == token.claims.end() || !exp->is_number()) return std::nullopt;
  const double value = exp->get<double>();
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

// The lifetime is added before rounding down, so fractions carry: 10.7 s plus 0.5 s gives 11.
// Token issue and password changes both compute with this function, which is what makes their
// values comparable to the second.
std::int64_t TokenExpiry(std::chrono::system_clock::time_point now,
                         std::chrono::nanoseconds lifetime) {
  return std::chrono::floor<std::chrono::seconds>(
             now + std::chrono::duration_cast<std::chrono::system_clock::duration>(lifetime))
      .time_since_epoch()
      .count();
}

// SHA-256 output is already evenly spread, so its first bytes serve as the hash; equality still
// compares the whole digest.
std::size_t Sessions::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

void Sessions::SignOut(const platform::http::Ctx& c) {
  const std::any* local = c.Locals(kTokenLocal);
  // The pointer form of any_cast gives null for another type instead of throwing, so a request
  // without a verified token signs nothing out.
  const auto* token = local ? std::any_cast<platform::jwt::Token>(local) : nullptr;
  if (token != nullptr) Revoke(*token);
}

void Sessions::PasswordChanged(const model::User& user) { RefuseIssuedUntilNow(user.Username); }

bool Sessions::Accepts(const platform::jwt::Token& token) {
  // Hashing and claim reading are done before the lock is taken, to keep the locked part short.
  const Digest digest = DigestOf(token.raw);
  const std::string name = NameOf(token);
  const std::optional<double> exp = ExpOf(token);
  const double now = SecondsAt(clock());
  const std::lock_guard lock(mutex);
  DropExpiredLocked(now);
  if (revoked.contains(digest)) return false;
  // A token without "exp" fails every such bound. With a bound of 6401, 6400 is refused and 6401
  // passes.
  const auto earliest = [&](std::int64_t e) { return exp && *exp >= static_cast<double>(e); };
  // The initial value means no floor is set. It needs its own test, because otherwise tokens
  // without "exp" would be refused from the start.
  if (floorExp != std::numeric_limits<std::int64_t>::min() && !earliest(floorExp)) return false;
  const auto changed = earliestExp.find(name);
  return changed == earliestExp.end() || earliest(changed->second);
}

void Sessions::Revoke(const platform::jwt::Token& token) {
  const Digest digest = DigestOf(token.raw);
  const std::optional<double> exp = ExpOf(token);
  const std::string name = NameOf(token);
  // True means the token had expired or was already kept, so a repeated sign-out is not published
  // again.
  if (RevokeDigest(digest, name, exp.value_or(std::numeric_limits<double>::infinity()))) return;
  if (!publish) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    // High half first, in the lower-case form that Apply reads: byte 175 becomes "af".
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  publish(EndedSignIn{EndedSignIn::Kind::kSignOut, name, std::move(hex),
                      exp ? static_cast<std::int64_t>(*exp) : 0});
}

bool Sessions::RevokeDigest(const Digest& digest, const std::string& name, double expires) {
  const auto now = clock();
  const std::lock_guard lock(mutex);
  // Expired entries go first, so that they do not use up the room checked below.
  DropExpiredLocked(SecondsAt(now));
  // Expired already, or kept: nothing to add.
  if (expires <= SecondsAt(now) || revoked.contains(digest)) return true;
  if (revoked.size() < limits.maxRevoked) {
    // Set and queue are filled together: the set answers lookups, the queue tells when to erase.
    // An infinite expiry is never reached, so such a token stays.
    revoked.insert(digest);
    revokedByExpiry.emplace(expires, digest);
    return false;
  }
  // Full: rather than let a kept token through again, end every sign-in of this name.
  RefuseLocked(name, TokenExpiry(now, lifetime) + 1);
  // Also false when the name was refused instead, so that Revoke still publishes the sign-out.
  return false;
}

// Written without the mutex and read without it, so it must not run while other threads use the
// object.
void Sessions::SetPublisher(std::function<void(const EndedSignIn&)> p) { publish = std::move(p); }

void Sessions::Apply(const EndedSignIn& ended) {
  if (ended.kind == EndedSignIn::Kind::kPasswordChange) {
    const std::lock_guard lock(mutex);
    // The bound is taken as sent, not computed from the local clock, so a late arrival does not
    // end sign-ins made after the change.
    RefuseLocked(ended.name, ended.exp);
    return;
  }
  Digest digest{};
  if (ended.digest.size() != digest.size() * 2) return;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int hi = nibble(ended.digest[2 * i]);
    const int lo = nibble(ended.digest[2 * i + 1]);
    // Leaves before anything is recorded, so a partly read digest has no effect.
    if (hi < 0 || lo < 0) return;
    digest[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  (void)RevokeDigest(
      digest, ended.name,
      ended.exp == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(ended.exp));
}

// Looks at signed-out tokens only, not at bounds on names; GenerateToken has already applied those
// through ExpFor.
bool Sessions::IsRevoked(std::string_view raw) {
  const Digest digest = DigestOf(raw);
  const double now = SecondsAt(clock());
  const std::lock_guard lock(mutex);
  DropExpiredLocked(now);
  return revoked.contains(digest);
}

void Sessions::RefuseIssuedUntilNow(const std::string& name) {
  // One second past the "exp" of a token issued now: every earlier token falls short of it.
  const std::int64_t earliest = TokenExpiry(clock(), lifetime) + 1;
  {
    // The block ends the lock before publishing, so a publisher that calls back into this object
    // does not deadlock.
    const std::lock_guard lock(mutex);
    RefuseLocked(name, earliest);
  }
  if (publish) publish(EndedSignIn{EndedSignIn::Kind::kPasswordChange, name, {}, earliest});
}

std::int64_t Sessions::ExpFor(const std::string& name, std::int64_t exp) {
  const std::lock_guard lock(mutex);
  // With no floor set, this leaves `exp` as it is.
  exp = std::max(exp, floorExp);
  const auto changed = earliestExp.find(name);
  return changed == earliestExp.end() ? exp : std::max(exp, changed->second);
}

std::size_t Sessions::RevokedCount() {
  const std::lock_guard lock(mutex);
  DropExpiredLocked(SecondsAt(clock()));
  return revoked.size();
}

std::size_t Sessions::NameCount() {
  const std::lock_guard lock(mutex);
  // Names do not expire; one leaves only when RefuseLocked makes room.
  return earliestExp.size();
}

Sessions::Digest Sessions::DigestOf(std::string_view raw) {
  Digest d{};
  unsigned int length = 0;
  // SHA-256 cannot fail on a memory buffer; a zero digest would only merge such tokens.
  (void)EVP_Digest(raw.data(), raw.size(), d.data(), &length, EVP_sha256(), nullptr);
  return d;
}

void Sessions::DropExpiredLocked(double nowSeconds) {
  // The guard refuses a token once the current second reaches its "exp".
  while (!revokedByExpiry.empty() && revokedByExpiry.top().first <= nowSeconds) {
    // Erased before the pop, which would destroy the digest being read.
    revoked.erase(revokedByExpiry.top().second);
    revokedByExpiry.pop();
  }
}

void Sessions::RefuseLocked(const std::string& name, std::int64_t earliest) {
  if (const auto it = earliestExp.find(name); it != earliestExp.end()) {
    // Bounds only rise, so an older change applied late cannot let refused tokens back in.
    it->second = std::max(it->second, earliest);
    return;
  }
  // With no names allowed the map stays empty and has no oldest entry to remove, so the bound goes
  // straight to the floor.
  if (limits.maxNames == 0) {
    floorExp = std::max(floorExp, earliest);
    return;
  }
  if (earliestExp.size() >= limits.maxNames) {
    // The oldest change makes room: its tokens have expired or expire first, and the floor it
    // leaves keeps them refused for whichever name they carry.
    const auto oldest =
        std::min_element(earliestExp.begin(), earliestExp.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    // With room for two names, bounds 5401 and 5500 and a new one of 5600, the 5401 entry goes and
    // every token under 5401 is refused. The value is read before the erase invalidates the
    // iterator.
    floorExp = std::max(floorExp, oldest->second);
    earliestExp.erase(oldest);
  }
  earliestExp.emplace(name, earliest);
}

}  // namespace folionet::internal::service::auth
