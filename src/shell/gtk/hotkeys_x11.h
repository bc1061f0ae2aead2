// System-wide hotkeys on X11: key grabs on the root window through the backend's
// own X connection. Main thread only.
#pragma once

#include <vector>

#include "shell/gtk/x11_desktop.h"
#include "shell/hotkeys.h"

namespace quillora::shell::gtk {

class X11HotkeyService final : public HotkeyService {
 public:
  // Without a desktop (no X display) every registration fails.
  explicit X11HotkeyService(X11Desktop* desktop);
  void set_handler(HotkeyHandler handler) override { handler_ = std::move(handler); }
  Result<void> register_hotkey(const Hotkey& hotkey) override;
  Result<void> unregister_hotkey(const Hotkey& hotkey) override;

 private:
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
    Hotkey hotkey;
  };
  Result<Grab> grab_of(const Hotkey& hotkey);

  X11Desktop* desktop_;
  HotkeyHandler handler_;
  std::vector<Grab> grabs_;
};

}  // namespace quillora::shell::gtk
