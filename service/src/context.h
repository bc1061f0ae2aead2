// What every route module shares: the settings, the store, the key signer and
// the rate limits, plus the account helpers (keys, authentication).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "documents.h"
#include "fields.h"
#include "http_server.h"
#include "mailer.h"
#include "speech_engine.h"
#include "store.h"
#include "tokens.h"

namespace quillora::service {

struct ChatUpstream {
  std::string url;  // OpenAI-compatible chat completions endpoint; empty: the local responder
  std::string model;
  std::string key;
};

struct ServiceConfig {
  std::filesystem::path data_dir;
  std::string host = "127.0.0.1";
  unsigned port = 8787;
  std::string base_path = "/api/v2/companion";
  std::int64_t key_lifetime_s = 3600;
  std::int64_t refresh_window_s = std::int64_t{30} * 24 * 3600;  // an expired key may still be refreshed this long
  std::string min_client_version;
  bool faults = false;
  ChatUpstream chat;
  std::filesystem::path updates_dir;  // holds update.json and the package it names
  std::chrono::milliseconds audio_stall{10000};
  std::chrono::milliseconds no_audio{15000};
  std::filesystem::path speech_model_dir = "/usr/share/pocketsphinx/model/en-us";
  // The engine of each transcription language ("en", "ru", "auto"); a language
  // without one answers "stt_unavailable".
  std::map<std::string, SpeechEngineKind> speech_engines{{"en", SpeechEngineKind::PocketSphinx},
                                                         {"auto", SpeechEngineKind::PocketSphinx}};
  TranscriptionUpstream transcription;
  int max_utterance_ms = 15000;
  ReadingLimits documents;
  MailSettings mail;
  std::string public_url;  // where users' browsers reach this service; empty: the address it listens on
};

struct Account {
  std::string id;
  std::string email;
  std::string created_at;
  bool verified = false;
  json to_json() const { return json{{"id", id}, {"email", email}, {"created_at", created_at}}; }
};

// Password attempts per caller and minute, on the API and on the sign-in page together.
inline constexpr int kLoginsPerMinute = 20;

// Counts attempts per caller and purpose within a minute.
class RateLimiter {
 public:
  bool allow(const std::string& bucket, const std::string& caller, int per_minute);

 private:
  std::map<std::string, std::pair<std::int64_t, int>> windows_;  // key → (minute, count)
};

class ServiceContext {
 public:
  ServiceContext(ServiceConfig config, TokenSigner signer)
      : config(std::move(config)),
        store(this->config.data_dir),
        signer(std::move(signer)),
        document_readers(this->config.documents.readers, this->config.documents.waiting) {}

  // {license_key, account, expires_in} with a fresh access key.
  json key_answer(const Account& account);
  enum class AccountBy { Id, Email };
  std::optional<Account> find_account(AccountBy key, const std::string& value);
  // The caller's account from a valid, unexpired Bearer key, or the 401 answer.
  std::expected<Account, Response> authenticate(const Request& request);
  // Claims of the Bearer key when well signed (expired or not).
  std::optional<json> bearer_claims(const Request& request);
  // A service that sends no mail cannot ask anyone to confirm their address.
  bool email_confirmed(const Account& account) const { return account.verified || !mailer.enabled(); }

  const ServiceConfig config;
  Store store;
  const TokenSigner signer;
  RateLimiter limits;
  const Mailer mailer{config.mail};
  // The origin of links this service mails out (set before it serves).
  std::string public_origin;
  // Documents are read here, apart from the work that sign-ins wait for; last,
  // so that reads still running end before the store goes.
  WorkerPool document_readers;
};

// A route for an authenticated caller who sends a JSON object: handle(account, fields) answers.
template <class F>
Handler for_account(ServiceContext& context, F handle) {
  return [&context, handle](Request& request) -> Response {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto body = request.object_body();
    if (!body) return body.error();
    return handle(*account, Fields(*body));
  };
}

// The same, answered off the server's loop, for handlers that block.
template <class F>
LaterHandler later_for_account(ServiceContext& context, F handle) {
  return [&context, handle](Request& request, Reply reply) {
    auto account = context.authenticate(request);
    if (!account) return reply(account.error());
    auto body = request.object_body();
    if (!body) return reply(body.error());
    reply_off_server(std::move(reply), [handle, account = std::move(*account), body = std::move(*body)] {
      return handle(account, Fields(body));
    });
  };
}

// The routes under the service base path, and the ones on its origin.
void add_account_routes(HttpServer& server, ServiceContext& context);
void add_email_confirmation_routes(HttpServer& server, ServiceContext& context);
void add_signin_routes(HttpServer& server, ServiceContext& context);
void add_session_routes(HttpServer& server, ServiceContext& context);
void add_answer_routes(HttpServer& server, ServiceContext& context);
void add_update_routes(HttpServer& server, ServiceContext& context);
void add_transcription_routes(HttpServer& server, ServiceContext& context);
void add_review_routes(HttpServer& server, ServiceContext& context);
void add_memory_routes(HttpServer& server, ServiceContext& context);
void add_screen_artifact_routes(HttpServer& server, ServiceContext& context);

// A short-lived token for the transcription socket: one account, session (may
// be empty) and channel ("interviewer" or "candidate").
std::string transcription_token(ServiceContext& context, const std::string& account_id, const std::string& session_id,
                                const std::string& channel);

// Makes an account; the password is stored as an Argon2id hash.
std::expected<Account, Response> create_account(ServiceContext& context, const std::string& email,
                                                const std::string& password, bool verified);
// Mails the account a link that confirms its address; a failure is logged too.
Result<void> send_confirmation(ServiceContext& context, const Account& account);
std::optional<Account> check_password(ServiceContext& context, const std::string& email, const std::string& password);

}  // namespace quillora::service
