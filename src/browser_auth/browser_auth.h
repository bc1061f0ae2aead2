// Browser sign-in with a loopback callback.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "shell/command.h"

namespace quillora::browser_auth {

// The pending browser sign-in; none at start.
struct BrowserAuth {
  std::mutex mutex;
};

Result<shell::json> browser_auth_start(shell::App& app, shell::CallingWindow window, BrowserAuth& auth);
Result<void> browser_auth_cancel(shell::CallingWindow window, BrowserAuth& auth, std::optional<std::uint64_t> generation);

}  // namespace quillora::browser_auth
