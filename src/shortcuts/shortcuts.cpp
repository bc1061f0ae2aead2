#include "shortcuts/shortcuts.h"

namespace quillora::shortcuts {

using shell::not_available;

Result<void> setup_shortcut_registry(shell::App&) {
  // Nothing to prepare until hotkeys are registered with the system.
  return {};
}

Result<bool> check_shortcuts_registered(shell::App&) { return fail(not_available("check_shortcuts_registered")); }
Result<shell::json> get_registered_shortcuts(shell::App&) { return fail(not_available("get_registered_shortcuts")); }
Result<void> update_shortcuts(shell::App&, shell::JsonObject) { return fail(not_available("update_shortcuts")); }
Result<bool> validate_shortcut_key(std::string) { return fail(not_available("validate_shortcut_key")); }

}  // namespace quillora::shortcuts
