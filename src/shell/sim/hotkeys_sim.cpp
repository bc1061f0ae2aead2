/*
 * Tracks hotkeys in two lists, our own and those held elsewhere. A combination in either list
 * cannot be registered, and only our own can be pressed.
 */
#include "shell/sim/hotkeys_sim.h"

#include <algorithm>

namespace quillora::shell::sim {

Result<void> SimHotkeyService::register_hotkey(const Hotkey& hotkey) {
  if (std::ranges::find(registered_, hotkey) != registered_.end() ||
      std::ranges::find(elsewhere_, hotkey) != elsewhere_.end()) {
    return fail("already registered");
  }
  registered_.push_back(hotkey);
  return {};
}

// Searches our own list only, so a combination held elsewhere answers "not registered".
Result<void> SimHotkeyService::unregister_hotkey(const Hotkey& hotkey) {
  auto it = std::ranges::find(registered_, hotkey);
  if (it == registered_.end()) return fail("not registered");
  registered_.erase(it);
  return {};
}

void SimHotkeyService::press(const Hotkey& hotkey, bool pressed) {
  if (handler_ && std::ranges::find(registered_, hotkey) != registered_.end()) handler_(hotkey, pressed);
}

}  // namespace quillora::shell::sim
