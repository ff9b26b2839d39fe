/*
 * Makes bcrypt hashes for new passwords and checks given passwords against stored ones, both
 * through libxcrypt's crypt_rn. The two functions apply the same length and NUL limits, so a
 * password that hashing refuses never passes the check. No state is kept between calls: each works
 * in its own crypt_data.
 */
#include "internal/service/auth/bcrypt.hpp"

#include <crypt.h>

#include <array>
#include <memory>

#include <openssl/crypto.h>

namespace folionet::internal::service::auth {
namespace {

constexpr std::size_t kMaxBytes = 72;
constexpr unsigned long kCost = 10;
constexpr std::size_t kHashLength = 60;

}  // namespace

platform::Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxBytes)
    return platform::Fail("bcrypt: password length exceeds 72 bytes");
  if (password.find('\0') != std::string_view::npos) {
    return platform::Fail("bcrypt: password contains a NUL byte");
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // No random bytes given: libxcrypt takes the 16 bytes of salt from the system's source.
  if (crypt_gensalt_rn("$2a$", kCost, nullptr, 0, setting.data(),
                       static_cast<int>(setting.size())) == nullptr) {
    return platform::Fail("bcrypt: can't make a salt");
  }
  // crypt_data takes tens of kilobytes, so it lives on the heap. crypt_rn returns a pointer into
  // it, which is why the hash is copied into a string before returning.
  auto data = std::make_unique<crypt_data>();
  // A string_view need not end in NUL, and crypt_rn reads a C string.
  const std::string phrase(password);
  const char* hash = crypt_rn(phrase.c_str(), setting.data(), data.get(), sizeof(crypt_data));
  if (hash == nullptr || std::string_view(hash).size() != kHashLength) {
    return platform::Fail("bcrypt: hashing failed");
  }
  return std::string(hash);
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  // Only bcrypt's own form; a longer password could only match by being cut to 72 bytes.
  if (hash.size() != kHashLength || !hash.starts_with("$2") || password.size() > kMaxBytes ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const std::string setting(hash);
  // The stored hash doubles as the setting: bcrypt takes the variant, cost and salt from its first
  // 29 characters, so a hash made with a cost other than kCost can still be checked.
  const char* computed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (computed == nullptr || std::string_view(computed).size() != hash.size()) return false;
  // CRYPTO_memcmp needs equal sizes, ensured above, and takes the same time wherever the bytes
  // differ.
  return CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
}

}  // namespace folionet::internal::service::auth
