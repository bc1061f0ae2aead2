/*
 * Turns the record into JSON text and back, and decides which of two places holds the current one.
 * A load asks the keychain first: a record there wins, an empty keychain takes over the fallback
 * file's text, and a failing keychain leaves the file in use. A persist goes to the keychain alone
 * and then clears the file. The public load() and persist() take the store lock, and the private
 * functions behind them rely on it being held.
 */
#include "secure_store/secure_store.h"

#include <fstream>
#include <sstream>

#include "base/log.h"

namespace quillora::secure_store {
namespace {

constexpr std::string_view kModule = "secure_store";

void warn(const std::string& text) { base::log::warning(kModule, text); }

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// Separates absent from malformed: a missing or null member gives an empty optional, while
// {"license_key": 5} fails the whole parse with "invalid type for `license_key`: expected a
// string".
Result<std::optional<std::string>> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("invalid type for `") + name + "`: expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Also true for an empty string, where the search finds nothing either.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

Result<std::string> to_stored_text(const SecureStorage& storage) {
  json object{{"license_key", optional_text(storage.license_key)},
              {"account", storage.account ? *storage.account : json(nullptr)},
              {"instance_id", optional_text(storage.instance_id)},
              {"selected_quillora_model", optional_text(storage.selected_quillora_model)}};
  try {
    return object.dump();
  } catch (const json::exception& error) {  // text that is not UTF-8
    return fail(std::string("Failed to serialize storage: ") + error.what());
  }
}

Result<SecureStorage> parse_stored_text(const std::string& text) {
  // The false argument turns exceptions off, so malformed text comes back as a discarded value.
  auto object = json::parse(text, nullptr, false);
  if (object.is_discarded()) return fail("the text is not JSON");
  if (!object.is_object()) return fail("expected an object");
  SecureStorage storage;
  QUILLORA_TRY_ASSIGN(license_key, text_member(object, "license_key"));
  QUILLORA_TRY_ASSIGN(instance_id, text_member(object, "instance_id"));
  QUILLORA_TRY_ASSIGN(model, text_member(object, "selected_quillora_model"));
  storage.license_key = std::move(license_key);
  storage.instance_id = std::move(instance_id);
  storage.selected_quillora_model = std::move(model);
  // The account is kept as whatever JSON value it is, with no check of its shape.
  if (auto it = object.find("account"); it != object.end() && !it->is_null()) storage.account = *it;
  return storage;
}

Result<std::optional<std::string>> PlainFileStore::read() {
  std::error_code error;
  // A status that cannot be determined counts as no file, the same as a missing one.
  if (!std::filesystem::exists(std::filesystem::status(file_, error)) || error) return std::optional<std::string>();
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return fail("Failed to read storage file: cannot read " + file_.string());
  std::string contents = text.str();
  // A file holding only white space is no record rather than a parse error. clear() depends on
  // this when it can only empty the file.
  if (blank(contents)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(contents));
}

Result<void> PlainFileStore::write(const std::string&) {
  // Records never go to the fallback file.
  return fail("the fallback file is read-only");
}

Result<void> PlainFileStore::clear() {
  std::error_code error;
  if (!std::filesystem::exists(file_, error) || error) return {};
  if (std::filesystem::remove(file_, error) && !error) return {};
  // Deleting needs rights on the directory, but emptying needs them only on the file. This second
  // attempt leaves a file of zero length, which read() reports as no record.
  std::ofstream truncate(file_, std::ios::binary | std::ios::trunc);
  if (!truncate) return fail("Failed to remove storage file: cannot truncate " + file_.string());
  return {};
}

Result<std::filesystem::path> SecureStore::plain_storage_path() const {
  if (data_directory_.empty()) return fail("Failed to get app data directory: no data directory");
  std::error_code error;
  // An existing directory is not an error here. Load and persist both call this first, so without
  // a usable data directory they fail before reaching the keychain.
  std::filesystem::create_directories(data_directory_, error);
  if (error) return fail("Failed to create app data directory: " + error.message());
  return data_directory_ / kFallbackFileName;
}

// Reduces an unreadable file to "no record" after a warning, so a load then returns an empty
// result instead of an error.
std::optional<std::string> SecureStore::read_plain(PlainFileStore& file) {
  auto text = file.read();
  if (!text) {
    warn("secure_store: plain file unreadable: " + text.error());
    return std::nullopt;
  }
  return *text;
}

Result<std::optional<SecureStorage>> SecureStore::load() {
  std::lock_guard lock(store_lock_);
  // The mutex is not recursive, so code that runs under it must call load_storage() or
  // persist_storage(), not the public pair.
  return load_storage();
}

Result<void> SecureStore::persist(const SecureStorage& storage) {
  std::lock_guard lock(store_lock_);
  return persist_storage(storage);
}

Result<std::optional<SecureStorage>> SecureStore::load_storage() {
  QUILLORA_TRY_ASSIGN(path, plain_storage_path());
  PlainFileStore file(path);
  auto stored = keychain_->read();
  // A failed read says nothing about what the keychain holds, so the file is used as it is,
  // neither migrated nor cleared.
  if (!stored) {
    warn("secure_store: keychain unavailable, using plain-file fallback: " + stored.error());
    auto text = read_plain(file);
    if (!text) return std::optional<SecureStorage>();
    auto parsed = parse_stored_text(*text);
    if (!parsed) return fail("Failed to parse storage file: " + parsed.error());
    return std::optional<SecureStorage>(std::move(*parsed));
  }
  if (!*stored) {
    auto text = read_plain(file);
    if (!text) return std::optional<SecureStorage>();
    // Parsed before the move, so text that is not a valid record is never copied into the keychain
    // and its file stays in place.
    auto parsed = parse_stored_text(*text);
    if (!parsed) return fail("Failed to parse storage file: " + parsed.error());
    // The file is cleared only after the keychain has accepted the text, so a failed write leaves
    // the record where it was. Either way the caller gets the parsed record; migration trouble is
    // only logged.
    if (auto migrated = keychain_->write(*text); !migrated) {
      warn("secure_store: keychain write failed, staying on plain file: " + migrated.error());
    } else if (auto cleared = file.clear(); !cleared) {
      warn("secure_store: migrated to keychain, but plain file cleanup failed: " + cleared.error());
    } else {
      base::log::info(kModule, "secure_store: migrated secure_storage.json into system keychain");
    }
    return std::optional<SecureStorage>(std::move(*parsed));
  }
  // With a record in the keychain the file is out of date. Left in place, it would be read again
  // whenever the keychain could not be reached.
  if (auto cleared = file.clear(); !cleared) warn("secure_store: stale plain file cleanup failed: " + cleared.error());
  auto parsed = parse_stored_text(**stored);
  if (!parsed) return fail("Failed to parse keychain storage: " + parsed.error());
  return std::optional<SecureStorage>(std::move(*parsed));
}

Result<void> SecureStore::persist_storage(const SecureStorage& storage) {
  QUILLORA_TRY_ASSIGN(path, plain_storage_path());
  PlainFileStore file(path);
  // Serialized before anything is stored, so a record that cannot become JSON leaves the keychain
  // untouched.
  QUILLORA_TRY_ASSIGN(text, to_stored_text(storage));
  if (auto written = keychain_->write(text); !written) {
    // A copy that could not be replaced must not outlive the change (a sign-out above all).
    if (auto cleared = keychain_->clear(); !cleared) {
      warn("secure_store: stale keychain copy not cleared: " + cleared.error());
    }
    // Reports the write's error even when the old copy was cleared, since the new record was not
    // stored.
    return fail(written.error());
  }
  if (auto cleared = file.clear(); !cleared) warn("secure_store: stale plain file cleanup failed: " + cleared.error());
  return {};
}

}  // namespace quillora::secure_store
