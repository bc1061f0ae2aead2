/*
 * Holds the blob in one optional and tests the failure switches first, so a refused call leaves
 * both the text and the write count unchanged.
 */
#include "secure_store/keychain_memory.h"

namespace quillora::secure_store {

Result<std::optional<std::string>> MemoryKeychain::read() {
  if (!available) return fail("Keychain read failed: no keyring");
  return text;
}

Result<void> MemoryKeychain::write(const std::string& blob) {
  if (!available || refuse_writes) return fail("Keychain write failed: no keyring");
  // A hook that calls read() here still gets the previous text.
  if (during_write) during_write();
  text = blob;
  ++writes;
  return {};
}

Result<void> MemoryKeychain::clear() {
  if (!available) return fail("Keychain delete failed: no keyring");
  text.reset();
  return {};
}

}  // namespace quillora::secure_store
