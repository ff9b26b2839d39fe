#pragma once

// For tests: tokens made by hand, to hand the verifier what no signer of ours would make.

#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/base/base64.hpp"

namespace folionet::platform::jwt::testing {

// Any header and claims (JSON text, or not), signed with `md` under `key` (nullptr: with an
// empty signature).
inline std::string Forge(const std::string& header, const std::string& claims, const EVP_MD* md,
                         const std::string& key) {
  std::string token = EncodeBase64URL(header) + "." + EncodeBase64URL(claims);
  std::string signature;
  if (md != nullptr) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(token.data()), token.size(), out, &length);
    signature.assign(reinterpret_cast<const char*>(out), length);
  }
  return token + "." + EncodeBase64URL(signature);
}

}  // namespace folionet::platform::jwt::testing
