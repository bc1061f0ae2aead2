/*
 * Stores, finds and removes one text item through libsecret's blocking calls. Each operation
 * builds a CallLimit, passes its cancellable to open_unlocked() and then to the item call, so one
 * time limit covers both steps. GLib errors go through describe(), which turns them into text and
 * frees them, and the caller gets them as failed Results.
 */
#include "secure_store/keychain_secret.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillora::secure_store {
namespace {

const SecretSchema* schema() {
  // Static because callers keep using the returned pointer. With DONT_MATCH_NAME the schema name
  // plays no part in a search; the service and account attributes alone pick the item.
  static const SecretSchema generic = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &generic;
}

// Cancels the calls made under it once the limit has passed.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    // Started in the constructor body, once the mutex, condition variable and flag it uses have
    // been constructed.
    watchdog_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      // wait_for returns the predicate's value, so false means the limit passed with the call
      // unfinished. If the destructor set the flag before this thread began waiting, the predicate
      // is already true and nothing is cancelled.
      if (!done_.wait_for(lock, limit, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~CallLimit() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    // The thread may still touch the cancellable, so it has to end before the reference is
    // dropped.
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watchdog_;
};

// The error's text; a call cut off by the limit says so.
std::string describe(GError* error) {
  // Takes ownership of the error, which must not be null; the message is copied before the free.
  std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                         ? "the keyring did not answer in time (is it waiting to be unlocked?)"
                         : error->message;
  g_error_free(error);
  return text;
}

// Connects to the Secret Service and refuses a locked default keyring, whose
// lookups would look empty and whose writes would wait for an unlock prompt.
Result<void> open_unlocked(GCancellable* cancellable, bool need_keyring) {
  // Time spent here counts against the caller's limit: with 10 seconds, a connection that takes 4
  // leaves 6 for the item call.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
  if (!service) return fail("Keychain entry init failed: " + describe(error));
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  g_object_unref(service);
  if (error) return fail("Keychain entry init failed: " + describe(error));
  // Null without an error means that no collection has the default alias. Only write() needs one
  // to store into; read() and clear() go on with their search.
  if (!keyring) {
    if (need_keyring) return fail("Keychain entry init failed: there is no default keyring");
    return {};
  }
  bool locked = secret_collection_get_locked(keyring);
  g_object_unref(keyring);
  if (locked) return fail("Keychain entry init failed: the default keyring is locked");
  return {};
}

}  // namespace

Result<std::optional<std::string>> KeychainStore::read() {
  CallLimit limit(call_limit_);
  QUILLORA_TRY(open_unlocked(limit.cancellable(), false));
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(schema(), limit.cancellable(), &error, "service", service_.c_str(),
                                            "account", kKeychainAccount, nullptr);
  if (error) return fail("Keychain read failed: " + describe(error));
  // Null without an error is how libsecret reports that no item matched.
  if (!text) return std::optional<std::string>();
  std::string value(text);
  secret_password_free(text);
  return std::optional<std::string>(std::move(value));
}

Result<void> KeychainStore::write(const std::string& text) {
  CallLimit limit(call_limit_);
  QUILLORA_TRY(open_unlocked(limit.cancellable(), true));
  GError* error = nullptr;
  std::string label = service_ + " account";
  // An item with the same attributes is replaced, so repeated writes keep a single record.
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), limit.cancellable(),
                                  &error, "service", service_.c_str(), "account", kKeychainAccount, nullptr)) {
    return fail("Keychain write failed: " + (error ? describe(error) : std::string("the keyring refused the item")));
  }
  return {};
}

Result<void> KeychainStore::clear() {
  CallLimit limit(call_limit_);
  QUILLORA_TRY(open_unlocked(limit.cancellable(), false));
  GError* error = nullptr;
  secret_password_clear_sync(schema(), limit.cancellable(), &error, "service", service_.c_str(), "account",
                             kKeychainAccount, nullptr);
  // The call's boolean result is not used, because it is also false when there was nothing to
  // remove; only the error marks a failure.
  if (error) return fail("Keychain delete failed: " + describe(error));
  return {};
}

}  // namespace quillora::secure_store
