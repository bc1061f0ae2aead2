// Signed three-part keys: base64url(header).base64url(claims).base64url(HMAC-SHA256),
// the claims a JSON object with at least `sub` and `exp` (Unix seconds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace quillora::service {

class TokenSigner {
 public:
  // The secret lives in a file of 32 random bytes, made on first use (mode 0600).
  static Result<TokenSigner> from_file(const std::filesystem::path& path);

  std::string issue(const json& claims) const;
  // The claims of a well-signed key, expired or not.
  Result<json> verify(const std::string& token) const;

 private:
  explicit TokenSigner(std::string secret) : secret_(std::move(secret)) {}
  std::string signature(const std::string& signed_part) const;

  std::string secret_;
};

std::int64_t unix_now();
std::int64_t steady_now_ms();                      // for durations
std::string random_token(std::size_t bytes = 32);  // base64url of random bytes
std::string iso_time(std::int64_t unix_seconds);
// Now, to the millisecond: "2026-12-15T18:22:04.123Z".
std::string iso_now();
std::string iso_time_ms(std::int64_t unix_ms);
std::int64_t unix_now_ms();
// Milliseconds since the epoch of an ISO-8601 UTC time ("…Z", with or without a fraction), or nothing.
std::optional<std::int64_t> parse_iso_ms(std::string_view text);
std::string sha256_hex(std::string_view bytes);

}  // namespace quillora::service
