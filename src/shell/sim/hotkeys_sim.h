// Recorded hotkeys for tests: combinations can be marked as held by another
// program, and a test presses and releases registered ones.
#pragma once

#include <vector>

#include "shell/hotkeys.h"

namespace quillora::shell::sim {

class SimHotkeyService final : public HotkeyService {
 public:
  void set_handler(HotkeyHandler handler) override { handler_ = std::move(handler); }
  Result<void> register_hotkey(const Hotkey& hotkey) override;
  Result<void> unregister_hotkey(const Hotkey& hotkey) override;

  const std::vector<Hotkey>& registered() const { return registered_; }
  void hold_elsewhere(Hotkey hotkey) { elsewhere_.push_back(std::move(hotkey)); }
  // As the user would; only registered hotkeys reach the handler.
  void press(const Hotkey& hotkey, bool pressed = true);

 private:
  HotkeyHandler handler_;
  std::vector<Hotkey> registered_;
  std::vector<Hotkey> elsewhere_;
};

}  // namespace quillora::shell::sim
