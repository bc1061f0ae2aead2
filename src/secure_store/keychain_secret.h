// The keychain on Linux: one item in the Secret Service (gnome-keyring, KWallet),
// found by the attributes service = <application id> and account = "secure_storage".
// A locked or missing keyring is an error, never "no record"; every call is
// bounded so a keyring waiting on an unlock prompt cannot hang its caller.
#pragma once

#include <chrono>
#include <string>

#include "secure_store/secure_store.h"

namespace quillora::secure_store {

class KeychainStore final : public BlobStore {
 public:
  explicit KeychainStore(std::string service, std::chrono::milliseconds call_limit = std::chrono::seconds(10))
      : service_(std::move(service)), call_limit_(call_limit) {}

  Result<std::optional<std::string>> read() override;
  Result<void> write(const std::string& text) override;
  Result<void> clear() override;

 private:
  std::string service_;
  std::chrono::milliseconds call_limit_;
};

}  // namespace quillora::secure_store
