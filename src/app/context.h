// The application context: the built-in configuration (quillora.conf.json,
// compiled in), the build settings and the embedded interface, checked and
// resolved once at launch.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "shell/assets.h"
#include "shell/window_backend.h"

namespace quillora::app {

// The program's package name, as diagnostics name it.
inline constexpr const char* kPackageName = "quillora";

struct BuildSettings {
  std::string_view version;
  std::string_view backend_url;
  std::string_view updater_public_key;
  bool development = false;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowOptions> windows;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> sql_preload;
  std::set<std::string, std::less<>> granted_windows;
  std::set<std::string, std::less<>> granted_operations;

  std::string service_url;  // the service base URL, as built in
  base::UrlParts service;   // and parsed
  std::string content_security_policy;
  std::vector<std::string> http_extra_origins;  // a development build's local service
  std::string updater_endpoint;
  std::string updater_public_key;
  bool development = false;
};

Result<Context> build_context(std::string_view config_json, const shell::AssetStore& assets,
                              const BuildSettings& settings);

// Runs the build on its own thread with an 8 MiB stack and waits for it. When
// it fails, start-up ends with this status.
inline constexpr int kContextBuildFailed = 101;
Result<Context> build_context_on_thread(const std::function<Result<Context>()>& build);

}  // namespace quillora::app
