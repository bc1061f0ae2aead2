#include "service.h"

#include <cstdlib>
#include <string_view>

#include "profiles.h"

namespace quillora::service {
namespace {

std::string env(const char* name, std::string fallback = "") {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

Result<std::unique_ptr<Service>> Service::create(ServiceConfig config, std::optional<DemoAccount> demo) {
  std::error_code error;
  std::filesystem::create_directories(config.data_dir, error);
  if (error) return fail("cannot create " + config.data_dir.string() + ": " + error.message());
  QUILLORA_TRY_ASSIGN(signer, TokenSigner::from_file(config.data_dir / "signing.key"));

  std::unique_ptr<Service> service(new Service());
  service->context_ = std::make_unique<ServiceContext>(std::move(config), std::move(signer));
  auto& context = *service->context_;
  QUILLORA_TRY(context.store.open());
  if (demo && !context.find_account(ServiceContext::AccountBy::Email, demo->email)) {
    auto made = create_account(context, demo->email, demo->password, true);
    if (!made) return fail("cannot create the demo account: " + made.error().body);
  }

  service->server_ =
      std::make_unique<HttpServer>(ServerSettings{.host = context.config.host,
                                                  .port = context.config.port,
                                                  .min_client_version = context.config.min_client_version,
                                                  .faults_enabled = context.config.faults});
  auto& server = *service->server_;
  add_account_routes(server, context);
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
  return *port;
}

Result<std::pair<ServiceConfig, std::optional<DemoAccount>>> config_from(int argc, char** argv) {
  ServiceConfig config;
  config.data_dir = env("QUILLORA_SERVICE_DATA", "quillora-service-data");
  config.min_client_version = env("QUILLORA_SERVICE_MIN_CLIENT_VERSION");
  config.faults = env("QUILLORA_SERVICE_TEST_FAULTS") == "1";
  config.chat = {env("QUILLORA_CHAT_URL"), env("QUILLORA_CHAT_MODEL", "gpt-4o-mini"), env("QUILLORA_CHAT_KEY")};
  config.updates_dir = env("QUILLORA_SERVICE_UPDATES");
  if (auto lifetime = env("QUILLORA_SERVICE_KEY_LIFETIME"); !lifetime.empty())
    config.key_lifetime_s = std::stoll(lifetime);
  if (auto limit = env("QUILLORA_SERVICE_NO_AUDIO_MS"); !limit.empty())
    config.no_audio = std::chrono::milliseconds(std::stoll(limit));
  if (auto limit = env("QUILLORA_SERVICE_AUDIO_STALL_MS"); !limit.empty()) {
    config.audio_stall = std::chrono::milliseconds(std::stoll(limit));
  }
  std::optional<DemoAccount> demo =
      DemoAccount{env("QUILLORA_DEMO_EMAIL", "demo@quillora.local"), env("QUILLORA_DEMO_PASSWORD", "quillora-demo")};

  constexpr const char* kUsage =
      "usage: quillora-service [--data DIR] [--host HOST] [--port PORT] [--updates DIR] [--no-demo]";
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--no-demo") {
      demo.reset();
      continue;
    }
    if (i + 1 >= argc) return fail(kUsage);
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
