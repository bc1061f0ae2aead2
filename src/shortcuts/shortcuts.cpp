/*
 * Keeps the registered hotkeys in step with the interface's bindings and turns presses into
 * actions. The handler installed at setup looks a pressed hotkey up in RegisteredShortcuts and
 * gives the action id to the dispatcher. An update parses the new set first, then unregisters the
 * old one, registers the new one and stores what succeeded. The map is shared by all of these and
 * is read and written under its mutex.
 */
#include "shortcuts/shortcuts.h"

#include <cstdio>

#include "overlay/capture_protection.h"
#include "overlay/window_manager.h"
#include "shell/hotkeys.h"

namespace quillora::shortcuts {
namespace {

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Without a main window, or when the overlay cannot be made visible, the event is dropped.
void show_overlay_and_emit(shell::App& app, std::string_view event) {
  if (!app.windows().has_window(overlay::kMainLabel)) return;
  if (overlay::ensure_main_overlay_visible(app, overlay::kMainLabel)) app.events().emit(event, json::object());
}

void on_hotkey(shell::App& app, const shell::Hotkey& hotkey, bool pressed) {
  std::string action;
  {
    // The lock ends with this block, before the action runs: the mutex is not recursive, so an
    // action that came back to the registry would deadlock.
    auto& registered = app.state<RegisteredShortcuts>();
    std::lock_guard lock(registered.mutex);
    for (const auto& [id, text] : registered.by_action) {
      // Parsed hotkeys are compared, not their texts. If two actions share a hotkey, the first id
      // in map order wins, such as "open_settings" before "toggle_window".
      if (auto parsed = shell::parse_hotkey(text); parsed && *parsed == hotkey) {
        action = id;
        break;
      }
    }
  }
  // Releases arrive here too; acting on presses alone runs the action once per keystroke.
  if (action.empty() || !pressed) return;
  say("Shortcut triggered: " + action);
  handle_shortcut_action(app, action);
}

}  // namespace

Result<void> setup_shortcut_registry(shell::App& app) {
  {
    std::lock_guard lock(app.state<RegisteredShortcuts>().mutex);
    say("Global shortcuts state initialized, waiting for frontend config");
  }
  // The handler keeps a reference to the app, which must outlive it.
  app.state<shell::HotkeyService>().set_handler(
      [&app](const shell::Hotkey& hotkey, bool pressed) { on_hotkey(app, hotkey, pressed); });
  return {};
}

void handle_shortcut_action(shell::App& app, const std::string& action) {
  if (action == "system_audio") {
    show_overlay_and_emit(app, kToggleSystemAudioEvent);
  } else if (action == "toggle_pause") {
    show_overlay_and_emit(app, kToggleSystemAudioPauseEvent);
  } else if (action == "toggle_undetectability") {
    bool state = !overlay::CONTENT_PROTECTED.load();
    if (auto applied = overlay::apply_content_protection(app, state); !applied) {
      say("Failed to toggle content protection: " + applied.error());
      return;
    }
    say(std::string("Toggled content protection -> ") + (state ? "true" : "false"));
  } else if (action == "toggle_window") {
    overlay::handle_toggle_window(app);
  } else if (action == "open_settings") {
    if (auto shown = overlay::show_dashboard_window(app); !shown) {
      say("Failed to open settings (dashboard): " + shown.error());
      return;
    }
    if (app.windows().has_window(overlay::kDashboardLabel)) app.events().emit(overlay::kNavigateEvent, "/general");
  } else if (app.windows().has_window(overlay::kMainLabel)) {
    app.events().emit(kCustomShortcutTriggeredEvent, json{{"action", action}});
  }
}

Result<void> update_shortcuts(shell::App& app, ShortcutsConfig config) {
  say("Updating shortcuts with " + std::to_string(config.bindings.size()) + " bindings");
  struct Wanted {
    std::string action;
    std::string key;
    shell::Hotkey hotkey;
  };
  std::vector<Wanted> wanted;
  for (const auto& [action, binding] : config.bindings) {
    // Skipped before parsing, so a disabled binding with an unreadable key does not reject the
    // update.
    if (!binding.enabled || binding.key.empty()) continue;
    auto parsed = shell::parse_hotkey(binding.key);
    // Nothing has been unregistered yet, so one bad key leaves the previous set working.
    if (!parsed) {
      std::string error = "Invalid shortcut '" + binding.key + "' for action '" + action + "': " + parsed.error();
      say(error);
      return fail(error);
    }
    wanted.push_back({action, binding.key, std::move(*parsed)});
  }

  auto& service = app.state<shell::HotkeyService>();
  auto& registered = app.state<RegisteredShortcuts>();
  {
    // The old set goes first, so that a hotkey moved from one action to another is free when it is
    // registered again.
    std::lock_guard lock(registered.mutex);
    for (const auto& [action, key] : registered.by_action) {
      auto parsed = shell::parse_hotkey(key);
      if (!parsed) continue;
      if (auto removed = service.unregister_hotkey(*parsed); removed) {
        say("Unregistered shortcut: " + action + " -> " + key);
      } else {
        say("Failed to unregister shortcut " + key + ": " + removed.error());
      }
    }
  }

  std::map<std::string, std::string> now_registered;
  std::vector<std::string> failures;
  for (const auto& [action, key, hotkey] : wanted) {
    if (auto added = service.register_hotkey(hotkey); added) {
      say("Registered shortcut: " + action + " -> " + key);
      now_registered[action] = key;
    } else {
      say("Failed to register " + action + " shortcut: " + added.error());
      // One refused hotkey does not stop the rest; those that succeed stay registered even though
      // the update returns an error.
      failures.push_back(action + " (" + key + ") - " + added.error());
    }
  }
  {
    std::lock_guard lock(registered.mutex);
    // Holds successes alone, so a refused action is missing from what get_registered_shortcuts
    // answers.
    registered.by_action = std::move(now_registered);
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return fail("Some shortcuts could not be registered: " + joined);
}

json get_registered_shortcuts(shell::App& app) {
  auto& registered = app.state<RegisteredShortcuts>();
  std::lock_guard lock(registered.mutex);
  json answer = json::object();
  for (const auto& [action, key] : registered.by_action) answer[action] = key;
  return answer;
}

bool check_shortcuts_registered(shell::App& app) {
  auto& registered = app.state<RegisteredShortcuts>();
  std::lock_guard lock(registered.mutex);
  return !registered.by_action.empty();
}

// Tests the syntax only: a valid key may still be refused when it is registered.
bool validate_shortcut_key(std::string key) {
  auto parsed = shell::parse_hotkey(key);
  if (!parsed) say("Invalid shortcut '" + key + "': " + parsed.error());
  return parsed.has_value();
}

}  // namespace quillora::shortcuts

namespace quillora::shell {

// One malformed binding rejects the whole config, while extra members beside "bindings" are
// ignored.
std::optional<shortcuts::ShortcutsConfig> ArgType<shortcuts::ShortcutsConfig>::decode(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto bindings = value.find("bindings");
  if (bindings == value.end() || !bindings->is_object()) return std::nullopt;
  shortcuts::ShortcutsConfig config;
  for (const auto& [id, binding] : bindings->items()) {
    if (!binding.is_object()) return std::nullopt;
    auto action = binding.find("action");
    auto key = binding.find("key");
    auto enabled = binding.find("enabled");
    if (action == binding.end() || !action->is_string() || key == binding.end() || !key->is_string() ||
        enabled == binding.end() || !enabled->is_boolean()) {
      return std::nullopt;
    }
    config.bindings.emplace_back(id, shortcuts::ShortcutBinding{*action, *key, *enabled});
  }
  return config;
}

}  // namespace quillora::shell
