/*
 * Turns the built-in JSON text and the build settings into one checked Context, or an error
 * message that ends start-up. The JSON is parsed without exceptions, its fields are copied out,
 * and then the version, the "main" window, index.html and the service URL are checked in that
 * order, so the first failure is the one reported. Values derived from the service URL come last,
 * once it has parsed. A separate helper runs such a build on a thread with a larger stack and
 * hands back its result.
 */
#include "app/context.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include "base/json.h"

#include "shell/content_policy.h"

namespace quillora::app {

namespace {

constexpr std::size_t kContextStackBytes = 8u << 20;
constexpr std::string_view kUpdatePath = "/api/update/{{target}}/{{arch}}/{{current_version}}";

bool is_loopback(const base::UrlParts& url) {
  return url.host == "127.0.0.1" || url.host == "localhost" || url.host == "[::1]";
}

// Only the label is required. A missing optional key takes the default given here, but a key of
// the wrong type throws, and build_context catches that.
Result<shell::WindowOptions> window_options(const json& window) {
  if (!window.is_object() || !window.contains("label") || !window["label"].is_string()) {
    return fail("every window needs a label");
  }
  shell::WindowOptions options;
  options.label = window["label"].get<std::string>();
  options.route = "/";
  options.title = window.value("title", "");
  options.width = window.value("width", 800);
  options.height = window.value("height", 600);
  options.decorated = window.value("decorations", true);
  options.transparent = window.value("transparent", false);
  options.resizable = window.value("resizable", true);
  options.visible = window.value("visible", true);
  return options;
}

Result<void> read_config(const json& config, Context& context) {
  context.product_name = config.at("productName").get<std::string>();
  context.version = config.at("version").get<std::string>();
  context.identifier = config.at("identifier").get<std::string>();
  for (const auto& window : config.at("app").at("windows")) {
    auto options = window_options(window);
    if (!options) return fail(options.error());
    context.windows.push_back(std::move(*options));
  }
  const auto& plugins = config.at("plugins");
  context.deep_link_schemes = plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
  context.sql_preload = plugins.at("sql").at("preload").get<std::vector<std::string>>();
  // Capabilities are merged into two flat sets. One granting x to window a and another granting y
  // to window b leave windows {a, b} and operations {x, y}, with no record of which pair came from
  // which capability.
  for (const auto& capability : config.at("capabilities")) {
    for (const auto& label : capability.at("windows")) context.granted_windows.insert(label.get<std::string>());
    for (const auto& operation : capability.at("permissions")) {
      context.granted_operations.insert(operation.get<std::string>());
    }
  }
  return {};
}

}  // namespace

Result<Context> build_context(std::string_view config_json, const shell::AssetStore& assets,
                              const BuildSettings& settings) {
  json config = json::parse(config_json, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return fail("the built-in configuration is not valid JSON");
  Context context;
  // read_config uses at() and get(), which throw on a missing key or a wrong type. The catch turns
  // that into a failed Result, so the caller has one kind of error to handle.
  try {
    QUILLORA_TRY(read_config(config, context));
  } catch (const json::exception& error) {
    return fail(std::string("the built-in configuration is incomplete: ") + error.what());
  }
  if (context.version != settings.version) {
    return fail("configuration version " + context.version + " differs from the build's " +
                std::string(settings.version));
  }
  bool has_main = std::any_of(context.windows.begin(), context.windows.end(),
                              [](const shell::WindowOptions& window) { return window.label == "main"; });
  if (!has_main) return fail("the configuration defines no \"main\" window");
  if (!assets.contains("index.html")) return fail("the embedded interface has no index.html");

  auto service = base::parse_url(settings.backend_url);
  if (!service || service->host.empty()) {
    return fail("the service base URL is not a URL: " + std::string(settings.backend_url));
  }
  context.service_url = std::string(settings.backend_url);
  context.service = *service;
  context.development = settings.development;
  // All three conditions must hold: a release build, an https service or a remote host leaves the
  // extra origins empty.
  if (settings.development && service->scheme == "http" && is_loopback(*service)) {
    context.http_extra_origins.push_back(base::origin_of(*service));
  }
  context.content_security_policy = shell::content_security_policy(*service, settings.development);
  context.updater_endpoint = base::origin_of(*service) + std::string(kUpdatePath);
  context.updater_public_key = std::string(settings.updater_public_key);
  return context;
}

// The job lives on this function's stack, which is sound only because the join below waits for the
// thread before returning. The optional stays empty until the thread fills it, so a thread that
// cannot be created must abort here: there would be no result to move out.
Result<Context> build_context_on_thread(const std::function<Result<Context>()>& build) {
  struct Job {
    const std::function<Result<Context>()>* build;
    std::optional<Result<Context>> result;
  } job{&build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->result.emplace((*job->build)());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "Failed to spawn the context thread: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace quillora::app
