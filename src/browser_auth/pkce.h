// The proof values of the authorization-code flow (PKCE, method S256) and the
// random texts of an attempt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillora::browser_auth {

// A random version-4 UUID's 16 bytes.
std::array<std::uint8_t, 16> random_uuid_bytes();
// A random version-4 UUID, lower-case hexadecimal with hyphens.
std::string random_uuid();
// 32 bytes from two random UUIDs, base64url (43 characters): verifiers and states.
std::string random_secret();
// base64url of the SHA-256 of the verifier's characters.
std::string code_challenge(std::string_view verifier);

}  // namespace quillora::browser_auth
