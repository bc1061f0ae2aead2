/*
 * Issues and checks HMAC-signed keys, and supplies the random tokens, hashes, clocks and UTC time
 * texts used around them. from_file() loads or creates the secret, issue() signs with it, and
 * verify() recomputes the signature the same way before it reads the claims. from_file() also
 * starts libsodium, which the library wants done before its other functions are used. Expiry is
 * left to the caller of verify().
 */
#include "tokens.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/base64.h"

namespace quillora::service {
// bytes counts random bytes, not characters: base64url turns 3 bytes into 4 characters, so the
// text is about a third longer.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base::base64url_encode(raw);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The steady clock's zero is arbitrary, so only differences between two readings mean anything;
// never mix them with unix_now_ms().
std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string iso_time(std::int64_t unix_seconds) {
  std::time_t time = unix_seconds;
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Swaps the final Z for a three-digit fraction: 1500 gives "...00:00:01Z", then
// "...00:00:01.500Z". Expects zero or more, since % keeps the sign of a negative time.
std::string iso_time_ms(std::int64_t unix_ms) {
  auto seconds = iso_time(unix_ms / 1000);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(unix_ms % 1000));
  return seconds.substr(0, seconds.size() - 1) + fraction;
}

std::string iso_now() { return iso_time_ms(unix_now_ms()); }

std::optional<std::int64_t> parse_iso_ms(std::string_view text) {
  std::tm utc{};
  int consumed = 0;
  std::string copy(text);
  // sscanf needs the terminating NUL that a string_view may lack, hence the copy. %n records where
  // the scan stopped and is not counted, so a full match returns 6.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
  int milliseconds = 0;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    int digits = 0;
    // Digits after the third are consumed but dropped: ".1239" gives 123. Shorter fractions are
    // scaled up below, so ".5" gives 500.
    for (; !rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())); rest.remove_prefix(1), ++digits) {
      if (digits < 3) milliseconds = milliseconds * 10 + (rest.front() - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) milliseconds *= 10;
  }
  // The rest must be exactly "Z", so a time with an offset or without a zone is refused. Second 60
  // is let through for leap seconds.
  if (rest != "Z" || utc.tm_mon < 1 || utc.tm_mon > 12 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
      utc.tm_min > 59 || utc.tm_sec > 60) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0. timegm() reads the fields as UTC, where mktime()
  // would apply the local zone.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::int64_t{timegm(&utc)} * 1000 + milliseconds;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

Result<TokenSigner> TokenSigner::from_file(const std::filesystem::path& path) {
  if (sodium_init() < 0) return fail("libsodium failed to start");
  std::ifstream existing(path, std::ios::binary);
  std::string secret((std::istreambuf_iterator<char>(existing)), {});
  // A missing file reads as empty. Any length but the key's leads to a new secret that replaces
  // the file, and keys signed with an earlier secret then fail verify().
  if (secret.size() == crypto_auth_hmacsha256_KEYBYTES) return TokenSigner(std::move(secret));
  secret.assign(crypto_auth_hmacsha256_KEYBYTES, '\0');
  crypto_auth_hmacsha256_keygen(reinterpret_cast<unsigned char*>(secret.data()));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!(file << secret)) return fail("cannot write the signing key " + path.string());
  file.close();
  chmod(path.c_str(), 0600);
  return TokenSigner(std::move(secret));
}

// libsodium reads a fixed number of key bytes whatever secret_ holds; from_file() guarantees that
// length, and the private constructor keeps other code from bypassing it.
std::string TokenSigner::signature(const std::string& signed_part) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                         reinterpret_cast<const unsigned char*>(secret_.data()));
  return base::base64url_encode({reinterpret_cast<const char*>(mac), sizeof mac});
}

// The signature covers the encoded text, dot included, so verify() never has to reproduce the JSON
// byte for byte.
std::string TokenSigner::issue(const json& claims) const {
  auto signed_part =
      base::base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base::base64url_encode(claims.dump());
  return signed_part + "." + signature(signed_part);
}

// In "h.c.s" the last dot cuts off s and the first one h, leaving c as the claims. The header is
// not read, so its alg cannot change how the key is checked.
Result<json> TokenSigner::verify(const std::string& token) const {
  auto last_dot = token.rfind('.');
  if (last_dot == std::string::npos) return fail("malformed key");
  auto signed_part = token.substr(0, last_dot);
  auto given = base::base64url_decode(token.substr(last_dot + 1));
  auto expected = base::base64url_decode(signature(signed_part));
  // sodium_memcmp() reads the same length from both sides, so the sizes must match first; its time
  // does not depend on where the bytes differ.
  if (!given || !expected || given->size() != expected->size() ||
      sodium_memcmp(given->data(), expected->data(), given->size()) != 0) {
    return fail("bad signature");
  }
  auto first_dot = signed_part.find('.');
  if (first_dot == std::string::npos) return fail("malformed key");
  auto payload = base::base64url_decode(signed_part.substr(first_dot + 1));
  if (!payload) return fail("malformed key");
  // With false as the third argument, bad JSON gives a discarded value instead of an exception.
  auto claims = json::parse(*payload, nullptr, false);
  if (claims.is_discarded() || !claims.is_object() || !claims.contains("sub") || !claims.contains("exp")) {
    return fail("malformed claims");
  }
  return claims;
}

}  // namespace quillora::service
