// Browser sign-in: a one-shot loopback listener waits for the browser to come
// back with a one-time code, the code is traded at the service for the access
// key (PKCE S256), and the result goes to the dashboard as "browser-auth-result".
// Every attempt belongs to one session generation and dies with it.
#pragma once

#include <string_view>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::browser_auth {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kBrowserAuthResultEvent = "browser-auth-result";

struct AttemptTimings {
  std::chrono::milliseconds wait{std::chrono::seconds(300)};      // for a valid callback
  std::chrono::milliseconds connection{std::chrono::seconds(2)};  // to read a request, and to answer it
  std::chrono::seconds exchange{20};                              // for the exchange request
};

struct BrowserAuthSettings {
  std::string base_url;      // the service base URL
  bool development = false;  // a development build may use a loopback http service
  AttemptTimings timings;
};

// Application state: the attempt in progress.
struct BrowserAuth {
  explicit BrowserAuth(BrowserAuthSettings settings) : settings(std::move(settings)) {}

  // Aborts the registered attempt when it belongs to a generation before `generation`.
  void stop_older(std::uint64_t generation);

  const BrowserAuthSettings settings;
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<shell::TaskHandle> task;
};

// The address the code is traded at.
std::string exchange_url(std::string_view base_url);
// The exchange answer as the service sent it, or the error code it maps to.
Result<json> read_exchange_answer(long status, const std::string& body);

Result<json> browser_auth_start(shell::App& app, shell::CallingWindow window, BrowserAuth& auth);
Result<void> browser_auth_cancel(shell::CallingWindow window, BrowserAuth& auth,
                                 std::optional<std::uint64_t> generation);
// Begins a new session generation, which ends older sign-in attempts.
Result<std::uint64_t> secure_session_begin(BrowserAuth& auth);

}  // namespace quillora::browser_auth
