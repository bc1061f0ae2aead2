// System-wide hotkeys and their actions.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "shell/command.h"

namespace quillora::shortcuts {

// Action id → hotkey text of what is registered now.
struct RegisteredShortcuts {
  std::mutex mutex;
  std::map<std::string, std::string> by_action;
};

Result<void> setup_shortcut_registry(shell::App& app);

Result<bool> check_shortcuts_registered(shell::App& app);
Result<shell::json> get_registered_shortcuts(shell::App& app);
Result<void> update_shortcuts(shell::App& app, shell::JsonObject config);
Result<bool> validate_shortcut_key(std::string key);

}  // namespace quillora::shortcuts
