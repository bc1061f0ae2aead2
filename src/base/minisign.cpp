/*
 * Verifies a minisign signature over a block of data with libsodium and returns the trusted
 * comment. The key is unpacked first, then the signature file is split into lines and checked in
 * two steps: the signature over the hash of the data, then the global signature over that
 * signature and the comment. The comment is returned only after both have passed.
 */
#include "base/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quillora::base {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // Base64 text never decodes to more bytes than it has characters, so its own length is enough
  // room.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid base64");
  }
  bytes.resize(length);
  return bytes;
}

// The returned lines are views into text, so its buffer must outlive them. A carriage return
// before the line break is removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// Base64 is undone twice: the argument decodes to the text of the key file, whose second line
// decodes to 2 + 8 + 32 = 42 bytes of algorithm, key id and key.
Result<PublicKey> read_public_key(std::string_view public_key_base64) {
  auto file = decode_base64(public_key_base64);
  if (!file) return fail("the public key is not base64");
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2) return fail("the public key file is malformed");
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, key.id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

}  // namespace

Result<std::string> minisign_verify(std::string_view data, std::string_view signature_file,
                                    std::string_view public_key_base64) {
  QUILLORA_TRY_ASSIGN(key, read_public_key(public_key_base64));
  auto lines = lines_of(signature_file);
  // The four lines are an untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return fail("the signature file is malformed");
  auto signature = decode_base64(lines[1]);
  // 2 + 8 + 64 = 74 bytes: algorithm, key id and Ed25519 signature.
  if (!signature || signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) {
    return fail("the signature is malformed");
  }
  if ((*signature)[0] != 'E' || (*signature)[1] != 'D') {
    return fail("only prehashed (ED) signatures are accepted");
  }
  // The id only tells which key was used and gives a clearer error; the proof is the verification
  // below.
  if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2)) {
    return fail("the package was signed with another key");
  }
  const unsigned char* signature_bytes = signature->data() + 2 + kKeyIdBytes;
  // A prehashed signature covers the 64-byte BLAKE2b hash of the data, not the data itself.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data()) != 0) {
    return fail("the package signature does not verify");
  }
  std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("the trusted comment signature is malformed");
  // The global signature covers the signature bytes followed by the comment, so a comment taken
  // from another signature file fails here.
  std::vector<unsigned char> signed_comment(signature_bytes, signature_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return fail("the trusted comment signature does not verify");
  }
  return std::string(trusted);
}

}  // namespace quillora::base
