// Orders sign-ins and sign-outs by session generation, and the storage commands.
// Every sign-in or sign-out begins a new generation; a write that states the
// generation (or access key) it was based on is refused with "stale_session"
// once that basis no longer holds, leaving the stored record as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace quillora::session_gate {

inline constexpr const char* kStaleSession = "stale_session";
inline constexpr const char* kInvalidStorageKey = "invalid_storage_key";

// Lock order: the storage lock before the store's own lock; the generation lock
// before the sign-in state's lock. The two locks of the gate are never held together.
class SessionGate {
 public:
  std::uint64_t generation() const { return generation_.load(); }
  // Advances the generation; `on_new` (stopping older sign-in attempts) runs under the generation lock.
  std::uint64_t begin(const std::function<void(std::uint64_t)>& on_new = {});
  // Begins a new generation if `named` is absent or current; otherwise changes nothing.
  void cancel(std::optional<std::uint64_t> named, const std::function<void(std::uint64_t)>& on_new);
  // Runs `fn` with the current generation while no other can begin.
  void with_generation_locked(const std::function<void(std::uint64_t current)>& fn);
  std::mutex& storage_lock() { return storage_lock_; }

 private:
  std::mutex storage_lock_;
  std::mutex generation_lock_;
  std::atomic<std::uint64_t> generation_{0};
};

// The process-wide gate.
inline SessionGate SESSION;

struct StorageItem {
  std::string key;
  std::string value;
};

Result<std::uint64_t> secure_session_generation();
shell::Task<Result<json>> secure_storage_get(shell::App& app);
shell::Task<Result<void>> secure_storage_save(shell::App& app, std::vector<StorageItem> items,
                                              std::optional<std::uint64_t> generation,
                                              std::optional<std::string> expected_license, std::optional<json> account);
shell::Task<Result<void>> secure_storage_remove(shell::App& app, std::vector<std::string> keys,
                                                std::optional<std::uint64_t> generation,
                                                std::optional<std::string> expected_license);

}  // namespace quillora::session_gate

namespace quillora::shell {

// {"key": text, "value": text}, both required.
template <>
struct ArgType<session_gate::StorageItem> {
  static constexpr std::string_view name = "a storage item ({key, value})";
  static constexpr std::string_view ts = "{ key: string; value: string }";
  static std::optional<session_gate::StorageItem> decode(const json& value);
};

}  // namespace quillora::shell
