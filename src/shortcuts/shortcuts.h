// System-wide hotkeys and their actions. The interface pushes the whole binding
// set; each press of a registered hotkey runs its action: five natively, every
// other one forwarded to the interface. The tray menu uses the same dispatcher.
#pragma once

#include <string_view>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/command.h"

namespace quillora::shortcuts {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kToggleSystemAudioEvent = "toggle-system-audio";
inline constexpr std::string_view kToggleSystemAudioPauseEvent = "toggle-system-audio-pause";
inline constexpr std::string_view kCustomShortcutTriggeredEvent = "custom-shortcut-triggered";

struct ShortcutBinding {
  std::string action;  // carried, not used: the member name is the action id
  std::string key;
  bool enabled = false;
};

// {"bindings": {action id: {action, key, enabled}}, ...}; bindings in the order sent.
struct ShortcutsConfig {
  std::vector<std::pair<std::string, ShortcutBinding>> bindings;
};

// Action id → hotkey text of what is registered now.
struct RegisteredShortcuts {
  std::mutex mutex;
  std::map<std::string, std::string> by_action;
};

// Prepares the registry and installs the hotkey handler; registers nothing.
Result<void> setup_shortcut_registry(shell::App& app);
// Runs an action by its id (exact case).
void handle_shortcut_action(shell::App& app, const std::string& action);

bool check_shortcuts_registered(shell::App& app);
json get_registered_shortcuts(shell::App& app);
Result<void> update_shortcuts(shell::App& app, ShortcutsConfig config);
bool validate_shortcut_key(std::string key);

}  // namespace quillora::shortcuts

namespace quillora::shell {

template <>
struct ArgType<shortcuts::ShortcutsConfig> {
  static constexpr std::string_view name = "a shortcuts config ({bindings: {action: {action, key, enabled}}})";
  static constexpr std::string_view ts =
      "{ bindings: Record<string, { action: string; key: string; enabled: boolean }> }";
  static std::optional<shortcuts::ShortcutsConfig> decode(const json& value);
};

}  // namespace quillora::shell
