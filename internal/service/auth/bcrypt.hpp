#pragma once

// bcrypt through libxcrypt, on the calling thread: each call costs tens of milliseconds of
// CPU, so serving code runs them on the offload pool (Service does).

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::internal::service::auth {

// The "$2a$10$..." text form, with a fresh random salt. bcrypt reads at most 72 bytes and a C
// string ends at NUL; libxcrypt would silently hash less than it was given, so such
// passwords are refused instead.
[[nodiscard]] platform::Result<std::string> HashPassword(std::string_view password);

// True only when `password` matches the bcrypt `hash`; false on any failure.
[[nodiscard]] bool CheckPassword(std::string_view password, std::string_view hash);

}  // namespace folionet::internal::service::auth
