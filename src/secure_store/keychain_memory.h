// An in-memory keychain for tests: holds one blob, and can be made unavailable
// or made to refuse writes.
#pragma once

#include <functional>

#include "secure_store/secure_store.h"

namespace quillora::secure_store {

class MemoryKeychain final : public BlobStore {
 public:
  Result<std::optional<std::string>> read() override;
  Result<void> write(const std::string& text) override;
  Result<void> clear() override;

  std::optional<std::string> text;
  bool available = true;               // false: every operation fails
  bool refuse_writes = false;          // writes fail, reads and clears work
  std::function<void()> during_write;  // runs inside every write, before it lands
  int writes = 0;
};

}  // namespace quillora::secure_store
