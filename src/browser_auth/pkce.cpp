#include "browser_auth/pkce.h"

#include <sodium.h>

#include <array>

#include "base/base64.h"
#include "base/uuid.h"

namespace quillora::browser_auth {

std::string random_secret() {
  std::array<std::uint8_t, 32> bytes;
  auto first = base::random_uuid_bytes();
  auto second = base::random_uuid_bytes();
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(second.begin(), second.end(), bytes.begin() + 16);
  return base::base64url_encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base::base64url_encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

}  // namespace quillora::browser_auth
