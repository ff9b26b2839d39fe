/*
 * Pins the exact text SerializeCookie produces, attribute order and defaults included. Times are
 * built from fixed calendar dates, so the results don't depend on the clock.
 */
#include "platform/http/cookie.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace folionet::platform::http {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(Cookie, OnlyNameValueAndExpiryGetPathRootAndSameSiteLax) {
  Cookie c;
  c.name = "token";
  c.value = "abc";
  c.expires = sys_days{std::chrono::year{2026} / 12 / 25} + 7h + 5min + 9s;
  EXPECT_EQ(SerializeCookie(c),
            "token=abc; expires=Fri, 25 Dec 2026 07:05:09 GMT; path=/; SameSite=Lax");

  // The same cookie is reused, so the expiry set above must still appear beside the changed
  // attributes.
  c.path = "/admin";
  c.httpOnly = true;
  c.sameSite = "Strict";
  EXPECT_EQ(
      SerializeCookie(c),
      "token=abc; expires=Fri, 25 Dec 2026 07:05:09 GMT; path=/admin; HttpOnly; SameSite=Strict");
}

TEST(Cookie, TheExpiredCookieHasAnEmptyValueAndExpiredASecondAgo) {
  // A full hour makes the one-second step borrow through minutes and hours: 07:00:00 becomes
  // 06:59:59.
  const auto now = sys_days{std::chrono::year{2026} / 12 / 25} + 7h;
  EXPECT_EQ(SerializeCookie(ExpiredCookie("token", now)),
            "token=; expires=Fri, 25 Dec 2026 06:59:59 GMT; path=/; SameSite=Lax");
}

}  // namespace
}  // namespace folionet::platform::http
