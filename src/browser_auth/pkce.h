// The proof values of the authorization-code flow (PKCE, method S256) and the
// random texts of an attempt.
#pragma once

#include <string>
#include <string_view>

namespace quillora::browser_auth {

// 32 bytes from two random UUIDs, base64url (43 characters): verifiers and states.
std::string random_secret();
// base64url of the SHA-256 of the verifier's characters.
std::string code_challenge(std::string_view verifier);

}  // namespace quillora::browser_auth
