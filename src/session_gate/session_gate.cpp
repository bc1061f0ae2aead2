/*
 * Runs the storage commands as transactions on the blocking pool, each holding the storage lock
 * from its first generation check to its last. Save and remove each build a CommitRequest whose
 * change edits a loaded record, and commit() loads, checks, changes and persists it. The
 * generation advances under a different lock, so a new session can begin while a commit is
 * writing; commit() therefore checks the generation again after the write. Callers get the
 * generation from secure_storage_get() or secure_session_generation() and hand it back with later
 * writes.
 */
#include "session_gate/session_gate.h"

#include "secure_store/secure_store.h"

namespace quillora::session_gate {
namespace {

using secure_store::SecureStorage;

constexpr std::string_view kLicenseKey = "quillora_license_key";
constexpr std::string_view kInstanceId = "quillora_instance_id";
constexpr std::string_view kModel = "selected_quillora_model";

// The field a storage key addresses, or nothing for a key outside the table.
std::optional<std::string>* field_of(SecureStorage& record, std::string_view key) {
  // The pointer leads into the caller's record and is valid only while that record lives.
  if (key == kLicenseKey) return &record.license_key;
  if (key == kInstanceId) return &record.instance_id;
  if (key == kModel) return &record.selected_quillora_model;
  return nullptr;
}

json nullable(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

using Change = std::function<Result<void>(SecureStorage&)>;

struct CommitRequest {
  // Either expectation may be absent, and an absent one is not checked.
  std::optional<std::uint64_t> expected_generation;
  std::optional<std::string> expected_license;
  bool save = false;  // a save may replace an unreadable store; a removal may not
  Change change;
};

Result<void> commit(secure_store::SecureStore& store, const CommitRequest& request) {
  // Held across load, change, persist and any rollback, so two commits cannot overwrite each
  // other's changes.
  std::lock_guard lock(SESSION.storage_lock());
  const auto& expected = request.expected_generation;
  if (expected && *expected != SESSION.generation()) return fail(kStaleSession);
  SecureStorage record;
  auto loaded = store.load();
  if (!loaded) {
    // A save without an expected key goes on with an empty record. With one it must fail, because
    // an unreadable store cannot show that the key still matches.
    if (!request.save || request.expected_license) return fail(loaded.error());
  } else if (*loaded) {
    record = std::move(**loaded);
  }
  // Copied before the change runs, as this is what goes back if the session turns out to be stale.
  SecureStorage rollback = record;
  // A record without a key differs from any expected key, so it is stale too.
  if (request.expected_license && record.license_key != request.expected_license) return fail(kStaleSession);
  // Edits only the local record. If the second of two items has an unknown key, the first is
  // dropped with it and nothing is persisted.
  QUILLORA_TRY(request.change(record));
  QUILLORA_TRY(store.persist(record));
  // For example, a commit for generation 5 is writing when begin() moves to 6: the earlier record
  // is persisted again and the caller gets "stale_session". The storage lock is still held, so the
  // newer session's own commit can only run after the rollback.
  if (expected && SESSION.generation() != *expected) {
    // A new session began while this one was writing: put the record back.
    QUILLORA_TRY(store.persist(rollback));
    return fail(kStaleSession);
  }
  return {};
}

// Storing or removing the access key without a stated generation begins a new session.
std::optional<std::uint64_t> expected_generation(std::optional<std::uint64_t> given, bool touches_license) {
  if (given || !touches_license) return given;
  // Called while the request is being built, before commit() takes the storage lock, so the gate's
  // two locks are not nested. If the generation was 4 it becomes 5, and a job still waiting with 4
  // will be refused.
  return SESSION.begin();
}

}  // namespace

std::uint64_t SessionGate::begin(const std::function<void(std::uint64_t)>& on_new) {
  std::lock_guard lock(generation_lock_);
  // fetch_add returns the old value, so adding one gives the number just begun; the first is 1.
  std::uint64_t next = generation_.fetch_add(1) + 1;
  // Runs with the generation lock held, so the callback must not call begin(), cancel() or
  // with_generation_locked(), which would lock the same mutex again.
  if (on_new) on_new(next);
  return next;
}

void SessionGate::cancel(std::optional<std::uint64_t> named, const std::function<void(std::uint64_t)>& on_new) {
  std::lock_guard lock(generation_lock_);
  // Compared under the lock, so no session can begin between the check and the increment. A cancel
  // naming 3 while 4 is current returns without running the callback.
  if (named && *named != generation_.load()) return;
  std::uint64_t next = generation_.fetch_add(1) + 1;
  if (on_new) on_new(next);
}

void SessionGate::with_generation_locked(const std::function<void(std::uint64_t)>& fn) {
  std::lock_guard lock(generation_lock_);
  fn(generation_.load());
}

Result<std::uint64_t> secure_session_generation() { return SESSION.generation(); }

shell::Task<Result<json>> secure_storage_get(shell::App& app) {
  auto& store = app.state<secure_store::SecureStore>();
  auto transaction = [&store]() -> Result<json> {
    std::lock_guard lock(SESSION.storage_lock());
    // Taken before the load and compared after it, so the returned record and generation belong
    // together. If a session began in between, the caller gets "stale_session" and no data.
    std::uint64_t generation = SESSION.generation();
    QUILLORA_TRY_ASSIGN(loaded, store.load());
    // With nothing stored, the reply still has all its members, null except for the generation.
    SecureStorage record = loaded.value_or(SecureStorage{});
    if (SESSION.generation() != generation) return fail(kStaleSession);
    return json{{"license_key", nullable(record.license_key)},
                {"instance_id", nullable(record.instance_id)},
                {"selected_quillora_model", nullable(record.selected_quillora_model)},
                {"account", record.account.value_or(nullptr)},
                {"generation", generation}};
  };
  auto result = co_await app.runtime().spawn_blocking(std::move(transaction));
  co_return result;
}

shell::Task<Result<void>> secure_storage_save(shell::App& app, std::vector<StorageItem> items,
                                              std::optional<std::uint64_t> generation,
                                              std::optional<std::string> expected_license,
                                              std::optional<json> account) {
  bool touches_license = false;
  // Must run before the items are moved into the change below.
  for (const auto& item : items) touches_license |= item.key == kLicenseKey;
  // Noted now because expected_generation() may fill in a number itself, after which the request
  // no longer shows whether the caller gave one.
  bool caller_gave_generation = generation.has_value();
  CommitRequest request{.expected_generation = expected_generation(generation, touches_license),
                        .expected_license = std::move(expected_license),
                        .save = true,
                        .change = [items = std::move(items), account = std::move(account),
                                   caller_gave_generation](SecureStorage& record) -> Result<void> {
                          bool set_license = false;
                          for (const auto& item : items) {
                            auto* field = field_of(record, item.key);
                            if (!field) return fail(kInvalidStorageKey);
                            *field = item.value;
                            set_license |= item.key == kLicenseKey;
                          }
                          if (account) {
                            record.account = *account;
                          } else if (set_license && !caller_gave_generation) {
                            record.account.reset();  // a new key without its account must not keep the old one
                          }
                          return {};
                        }};
  auto& store = app.state<secure_store::SecureStore>();
  // The job holds the store by reference, so the application state must outlive it.
  auto job = [&store, request = std::move(request)] { return commit(store, request); };
  auto result = co_await app.runtime().spawn_blocking(std::move(job));
  co_return result;
}

shell::Task<Result<void>> secure_storage_remove(shell::App& app, std::vector<std::string> keys,
                                                std::optional<std::uint64_t> generation,
                                                std::optional<std::string> expected_license) {
  bool touches_license = false;
  for (const auto& key : keys) touches_license |= key == kLicenseKey;
  // Leaves save false, so a removal from an unreadable store returns the load error instead of
  // writing an empty record over it.
  CommitRequest request{.expected_generation = expected_generation(generation, touches_license),
                        .expected_license = std::move(expected_license),
                        .change = [keys = std::move(keys)](SecureStorage& record) -> Result<void> {
                          for (const auto& key : keys) {
                            auto* field = field_of(record, key);
                            if (!field) return fail(kInvalidStorageKey);
                            field->reset();
                            // The account goes with the access key, whether or not a generation
                            // was given.
                            if (key == kLicenseKey) record.account.reset();
                          }
                          return {};
                        }};
  auto& store = app.state<secure_store::SecureStore>();
  auto job = [&store, request = std::move(request)] { return commit(store, request); };
  auto result = co_await app.runtime().spawn_blocking(std::move(job));
  co_return result;
}

}  // namespace quillora::session_gate

namespace quillora::shell {

// Checks shape only: both members must be present and be strings, and others are ignored. An
// unknown key name passes here and is refused later, when field_of() finds no field for it.
std::optional<session_gate::StorageItem> ArgType<session_gate::StorageItem>::decode(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto key = value.find("key");
  auto text = value.find("value");
  if (key == value.end() || text == value.end() || !key->is_string() || !text->is_string()) return std::nullopt;
  return session_gate::StorageItem{key->get<std::string>(), text->get<std::string>()};
}

}  // namespace quillora::shell
