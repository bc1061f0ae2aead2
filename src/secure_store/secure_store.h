// The signed-in account's record across restarts: the access key, the account,
// an installation id and the AI model choice, kept as one JSON text in the
// desktop keychain. A fallback file from an earlier time is still read and moved
// into the keychain; records are never written to it. Blocking: run on the blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::secure_store {

struct SecureStorage {
  std::optional<std::string> license_key;
  std::optional<json> account;
  std::optional<std::string> instance_id;
  std::optional<std::string> selected_quillora_model;

  bool operator==(const SecureStorage&) const = default;
};

// Compact JSON, all four members in order, absent ones as null.
Result<std::string> to_stored_text(const SecureStorage& storage);
// Every member optional, null is absent, other members ignored.
Result<SecureStorage> parse_stored_text(const std::string& text);

// A place that holds one text blob.
class BlobStore {
 public:
  virtual ~BlobStore() = default;
  // The text, nothing when there is no record, or an error.
  virtual Result<std::optional<std::string>> read() = 0;
  virtual Result<void> write(const std::string& text) = 0;
  // Clearing what does not exist is success.
  virtual Result<void> clear() = 0;
};

// The fallback file; only read and cleared.
class PlainFileStore final : public BlobStore {
 public:
  explicit PlainFileStore(std::filesystem::path file) : file_(std::move(file)) {}
  Result<std::optional<std::string>> read() override;
  Result<void> write(const std::string& text) override;
  Result<void> clear() override;
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

inline constexpr const char* kFallbackFileName = "secure_storage.json";
inline constexpr const char* kKeychainAccount = "secure_storage";

// Application state: the keychain and the application data directory.
class SecureStore {
 public:
  SecureStore(std::unique_ptr<BlobStore> keychain, std::filesystem::path data_directory)
      : keychain_(std::move(keychain)), data_directory_(std::move(data_directory)) {}

  Result<std::optional<SecureStorage>> load();
  Result<void> persist(const SecureStorage& storage);
  // The fallback file's path; creates the data directory.
  Result<std::filesystem::path> plain_storage_path() const;

 private:
  Result<std::optional<SecureStorage>> load_storage();
  Result<void> persist_storage(const SecureStorage& storage);
  std::optional<std::string> read_plain(PlainFileStore& file);

  std::unique_ptr<BlobStore> keychain_;
  std::filesystem::path data_directory_;
  std::mutex store_lock_;  // STORE_LOCK: every load and persist holds it throughout
};

}  // namespace quillora::secure_store
