#include "browser_auth/pkce.h"

#include <sodium.h>

#include <array>

#include "shell/base64.h"
#include "shell/uuid.h"

namespace quillora::browser_auth {

std::string random_secret() {
  std::array<std::uint8_t, 32> bytes;
  auto first = shell::random_uuid_bytes();
  auto second = shell::random_uuid_bytes();
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(second.begin(), second.end(), bytes.begin() + 16);
  return shell::base64url_encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return shell::base64url_encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

}  // namespace quillora::browser_auth
