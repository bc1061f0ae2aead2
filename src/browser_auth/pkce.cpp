#include "browser_auth/pkce.h"

#include <sodium.h>

#include "shell/base64.h"

namespace quillora::browser_auth {

std::array<std::uint8_t, 16> random_uuid_bytes() {
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string random_uuid() {
  auto bytes = random_uuid_bytes();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

std::string random_secret() {
  std::array<std::uint8_t, 32> bytes;
  auto first = random_uuid_bytes();
  auto second = random_uuid_bytes();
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
