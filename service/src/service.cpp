/*
 * Turns environment variables and command-line options into a ServiceConfig, and builds from it a
 * service that is ready to listen. config_from reads the environment first and lets the options
 * overwrite it. Service::create then makes the data directory, loads the signing key, opens the
 * store, adds the demo account when one is wanted and registers the routes; it stops at the first
 * of these that fails. Service::listen comes last, because the public origin can depend on the
 * port the server reports. The route functions are all given the one ServiceContext that the
 * Service owns.
 */
#include "service.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "profiles.h"

namespace quillora::service {
namespace {

std::string env(const char* name, std::string fallback = "") {
  // An empty variable counts as unset, so it cannot blank out a default: QUILLORA_CHAT_MODEL set
  // to "" still gives gpt-4o-mini.
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

constexpr const char* kUsage =
    "usage: quillora-service [--data DIR] [--host HOST] [--port PORT] [--updates DIR] [--no-demo] [--help]";

// The engine of each transcription language, from QUILLORA_STT_EN, _RU and _AUTO.
Result<void> read_speech_engines(ServiceConfig& config) {
  for (auto [language, variable] : {std::pair{"en", "QUILLORA_STT_EN"}, std::pair{"ru", "QUILLORA_STT_RU"},
                                    std::pair{"auto", "QUILLORA_STT_AUTO"}}) {
    auto name = env(variable);
    // Without a variable the language keeps whatever engine ServiceConfig came with; "none" is the
    // way to take that engine away.
    if (name.empty()) continue;
    if (name == "none") {
      config.speech_engines.erase(language);
    } else if (name == "pocketsphinx") {
      // language is a const char*, so the string_view is what makes this compare characters and
      // not pointers.
      if (std::string_view(language) == "ru")
        return fail(std::string(variable) + ": PocketSphinx has no Russian model");
      config.speech_engines[language] = SpeechEngineKind::PocketSphinx;
    } else if (name == "external") {
      // Relies on config_from having stored QUILLORA_STT_URL in the config before it calls this
      // function.
      if (config.transcription.base_url.empty())
        return fail(std::string(variable) + "=external needs QUILLORA_STT_URL");
      config.speech_engines[language] = SpeechEngineKind::External;
    } else {
      return fail(std::string(variable) + " is one of pocketsphinx, external, none");
    }
  }
  return {};
}

// A whole number of the environment variable, or the fallback when it is unset.
Result<std::int64_t> number(const char* variable, std::int64_t fallback) {
  auto text = env(variable);
  if (text.empty()) return fallback;
  std::size_t used = 0;
  try {
    // stoll stops at the first character it cannot use, so used is held against the whole length:
    // "15s" stops at 2 of 3 and is refused, as are "0" and "-4". Text without a number, or one too
    // large for long long, throws; the empty catch leads to the same message.
    auto value = std::stoll(text, &used);
    if (used == text.size() && value > 0) return value;
  } catch (const std::exception&) {
  }
  return fail(std::string(variable) + " must be a positive whole number");
}

}  // namespace

const char* help_text() {
  // The defaults in parentheses are plain text, so a default changed in ServiceConfig or
  // config_from has to be changed here too, and a new option belongs in kUsage as well.
  return R"(quillora-service: the service the Quillora app talks to.

usage: quillora-service [--data DIR] [--host HOST] [--port PORT] [--updates DIR] [--no-demo] [--help]

  --data DIR      where accounts, sessions and keys are kept (QUILLORA_SERVICE_DATA; ./quillora-service-data)
  --host HOST     the address to listen on (QUILLORA_SERVICE_HOST; 127.0.0.1)
  --port PORT     the port to listen on, 0 for any free one (QUILLORA_SERVICE_PORT; 8787)
  --updates DIR   holds update.json and the package it offers (QUILLORA_SERVICE_UPDATES)
  --no-demo       make no demo account (QUILLORA_DEMO_EMAIL, QUILLORA_DEMO_PASSWORD otherwise)

Settings from the environment:
  QUILLORA_SERVICE_KEY_LIFETIME        seconds an access key is valid (3600)
  QUILLORA_SERVICE_MIN_CLIENT_VERSION  older clients are told to update
  QUILLORA_SERVICE_NO_AUDIO_MS         a transcription socket without frames ends (15000)
  QUILLORA_SERVICE_AUDIO_STALL_MS      a transcription socket whose frames stop ends (10000)
  QUILLORA_CHAT_URL, QUILLORA_CHAT_MODEL, QUILLORA_CHAT_KEY
                                       an OpenAI-compatible chat completions endpoint for answers
  QUILLORA_STT_EN, QUILLORA_STT_RU, QUILLORA_STT_AUTO
                                       the speech engine of the language "en", "ru" or "auto" (no
                                       language given): pocketsphinx (English only), external or
                                       none ("stt_unavailable"); by default pocketsphinx for en and
                                       auto, none for ru
  QUILLORA_STT_URL                     the external engine: an OpenAI-compatible API base, called
                                       as POST {url}/audio/transcriptions once per utterance
  QUILLORA_STT_MODEL                   its model (whisper-1)
  QUILLORA_STT_KEY                     its bearer key (never logged)
  QUILLORA_STT_TIMEOUT_S               its time limit per attempt, in seconds (15); one retry
  QUILLORA_STT_MAX_UTTERANCE_MS        speech this long gets a forced final (15000)
  QUILLORA_DOCUMENT_READERS            profile documents read at once (2)
  QUILLORA_DOCUMENT_QUEUE              uploads that may wait for a reader; more are refused
                                       with 503 "busy" (8)
  QUILLORA_DOCUMENT_READ_MS            a PDF still being read after this long is refused
                                       as "too_slow" and its reader killed (30000)
  QUILLORA_SERVICE_PUBLIC_URL          where browsers reach this service, for links in emails
                                       (http://HOST:PORT)
  QUILLORA_SMTP_URL                    the mail server for address confirmation links:
                                       smtp://host:587 (STARTTLS) or smtps://host:465; unset,
                                       no mail is sent and no address needs confirming
  QUILLORA_SMTP_USER, QUILLORA_SMTP_PASSWORD
                                       its sign-in (the password is never logged and needs TLS)
  QUILLORA_MAIL_FROM                   the sender (Quillora <no-reply@quillora.local>)
  QUILLORA_SERVICE_TEST_FAULTS         1: the test fault routes under /__test/faults
)";
}

Result<std::unique_ptr<Service>> Service::create(ServiceConfig config, std::optional<DemoAccount> demo) {
  std::error_code error;
  // This overload reports through the error code and does not throw; a directory that is already
  // there is no error. It has to come before the signer, whose key file lies inside it.
  std::filesystem::create_directories(config.data_dir, error);
  if (error) return fail("cannot create " + config.data_dir.string() + ": " + error.message());
  QUILLORA_TRY_ASSIGN(signer, TokenSigner::from_file(config.data_dir / "signing.key"));

  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<Service> service(new Service());
  // Held on the heap, so the references kept by route handlers stay good when the Service pointer
  // is handed on. Service declares context_ before server_, so on destruction the server goes
  // first and the context outlives it.
  service->context_ = std::make_unique<ServiceContext>(std::move(config), std::move(signer));
  auto& context = *service->context_;
  QUILLORA_TRY(context.store.open());
  // The email is looked up first, so a restart on the same data directory leaves the account as it
  // is. A new demo password therefore does not reach an account made earlier.
  if (demo && !context.find_account(ServiceContext::AccountBy::Email, demo->email)) {
    auto made = create_account(context, demo->email, demo->password, true);
    if (!made) return fail("cannot create the demo account: " + made.error().body);
  }

  service->server_ =
      std::make_unique<HttpServer>(ServerSettings{.host = context.config.host,
                                                  .port = context.config.port,
                                                  .min_client_version = context.config.min_client_version,
                                                  .faults_enabled = context.config.faults});
  // The routes are registered before create returns, and so before listen() can be called on this
  // service.
  auto& server = *service->server_;
  add_account_routes(server, context);
  add_email_confirmation_routes(server, context);
  add_signin_routes(server, context);
  add_session_routes(server, context);
  add_answer_routes(server, context);
  add_update_routes(server, context);
  add_transcription_routes(server, context);
  add_review_routes(server, context);
  add_memory_routes(server, context);
  add_screen_artifact_routes(server, context);
  add_profile_routes(server, context);
  return service;
}

Result<unsigned> Service::listen() {
  auto port = server_->listen();
  if (!port) return fail(port.error());
  const auto& config = context_->config;
  // Uses the port the server answered with, since the configured one may be 0. Trailing slashes
  // are then removed, so a path that starts with a slash can be appended without doubling it.
  context_->public_origin =
      config.public_url.empty() ? "http://" + config.host + ":" + std::to_string(*port) : config.public_url;
  while (context_->public_origin.ends_with('/')) context_->public_origin.pop_back();
  return *port;
}

Result<std::pair<ServiceConfig, std::optional<DemoAccount>>> config_from(int argc, char** argv) {
  ServiceConfig config;
  config.data_dir = env("QUILLORA_SERVICE_DATA", "quillora-service-data");
  config.host = env("QUILLORA_SERVICE_HOST", config.host);
  // The value already in the config is the fallback, which keeps the default in one place,
  // ServiceConfig.
  QUILLORA_TRY_ASSIGN(port, number("QUILLORA_SERVICE_PORT", config.port));
  // Checked before the narrowing cast: 70000 ends here with a message.
  if (port > 65535) return fail("QUILLORA_SERVICE_PORT must be a port number (1-65535)");
  config.port = static_cast<unsigned>(port);
  config.min_client_version = env("QUILLORA_SERVICE_MIN_CLIENT_VERSION");
  config.faults = env("QUILLORA_SERVICE_TEST_FAULTS") == "1";
  // An empty URL means there is no chat model; the summary route then writes its text from the
  // session's events.
  config.chat = {env("QUILLORA_CHAT_URL"), env("QUILLORA_CHAT_MODEL", "gpt-4o-mini"), env("QUILLORA_CHAT_KEY")};
  config.updates_dir = env("QUILLORA_SERVICE_UPDATES");
  config.public_url = env("QUILLORA_SERVICE_PUBLIC_URL");
  config.mail.url = env("QUILLORA_SMTP_URL");
  config.mail.user = env("QUILLORA_SMTP_USER");
  config.mail.password = env("QUILLORA_SMTP_PASSWORD");
  config.mail.from = env("QUILLORA_MAIL_FROM", config.mail.from);
  if (auto lifetime = env("QUILLORA_SERVICE_KEY_LIFETIME"); !lifetime.empty())
    config.key_lifetime_s = std::stoll(lifetime);
  if (auto limit = env("QUILLORA_SERVICE_NO_AUDIO_MS"); !limit.empty())
    config.no_audio = std::chrono::milliseconds(std::stoll(limit));
  if (auto limit = env("QUILLORA_SERVICE_AUDIO_STALL_MS"); !limit.empty()) {
    config.audio_stall = std::chrono::milliseconds(std::stoll(limit));
  }
  // Has to be set before read_speech_engines runs, which refuses "external" while this is empty.
  config.transcription.base_url = env("QUILLORA_STT_URL");
  config.transcription.model = env("QUILLORA_STT_MODEL", config.transcription.model);
  config.transcription.key = env("QUILLORA_STT_KEY");
  QUILLORA_TRY_ASSIGN(timeout_s, number("QUILLORA_STT_TIMEOUT_S", config.transcription.timeout.count()));
  config.transcription.timeout = std::chrono::seconds(timeout_s);
  QUILLORA_TRY_ASSIGN(max_utterance_ms, number("QUILLORA_STT_MAX_UTTERANCE_MS", config.max_utterance_ms));
  // Capped at one hour, so 7200000 becomes 3600000. Taking the minimum in 64 bits first also makes
  // sure the result fits an int.
  config.max_utterance_ms = static_cast<int>(std::min<std::int64_t>(max_utterance_ms, 3'600'000));
  QUILLORA_TRY(read_speech_engines(config));
  QUILLORA_TRY_ASSIGN(readers, number("QUILLORA_DOCUMENT_READERS", config.documents.readers));
  // At most 64 readers: a setting of 200 gives 64. A setting of 0 has already been refused by
  // number.
  config.documents.readers = static_cast<unsigned>(std::min<std::int64_t>(readers, 64));
  QUILLORA_TRY_ASSIGN(waiting, number("QUILLORA_DOCUMENT_QUEUE", static_cast<std::int64_t>(config.documents.waiting)));
  config.documents.waiting = static_cast<std::size_t>(waiting);
  QUILLORA_TRY_ASSIGN(read_ms, number("QUILLORA_DOCUMENT_READ_MS", config.documents.wall_clock.count()));
  // The same one-hour cap as for utterances, in milliseconds.
  config.documents.wall_clock = std::chrono::milliseconds(std::min<std::int64_t>(read_ms, 3'600'000));
  // Present by default; --no-demo empties it, and create makes no account from an empty optional.
  std::optional<DemoAccount> demo =
      DemoAccount{env("QUILLORA_DEMO_EMAIL", "demo@quillora.local"), env("QUILLORA_DEMO_PASSWORD", "quillora-demo")};

  // Runs after the environment has been read, so an option wins over its variable, and of an
  // option given twice the last one counts.
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    // Takes no value, so it is handled before the check for one; otherwise a closing --no-demo
    // would be answered with the usage text.
    if (option == "--no-demo") {
      demo.reset();
      continue;
    }
    if (i + 1 >= argc) return fail(kUsage);
    // Moves i past the value too: with "--host H --port P" the loop body starts at i = 1 and then
    // at i = 3.
    std::string value = argv[++i];
    if (option == "--data") {
      config.data_dir = value;
    } else if (option == "--host") {
      config.host = value;
    } else if (option == "--port") {
      config.port = static_cast<unsigned>(std::stoul(value));
    } else if (option == "--updates") {
      config.updates_dir = value;
    } else {
      return fail(kUsage);
    }
  }
  return std::pair{std::move(config), std::move(demo)};
}

}  // namespace quillora::service
