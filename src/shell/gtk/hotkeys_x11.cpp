/*
 * Turns hotkeys into X key grabs and turns grabbed key events back into hotkeys. Registration goes
 * through grab_of, which resolves the keycode and modifier mask, then grabs the key on the X
 * connection and remembers it in grabs_. The key handler installed in the constructor searches the
 * same list and passes the matching hotkey to handler_. Unregistering releases the key and drops
 * the entry.
 */
#include "shell/gtk/hotkeys_x11.h"

#include <X11/X.h>

#include <algorithm>
#include <map>

namespace quillora::shell::gtk {
namespace {

// Our key names in X keysym names (letters, digits and function keys keep theirs).
std::string keysym_name(const std::string& key) {
  // Mostly a change of case, but some names differ altogether: "enter" is Return, "quote" is
  // apostrophe, and "pageup" and "pagedown" are Prior and Next. A name that is not listed falls
  // through to the rules below.
  static const std::map<std::string, std::string, std::less<>> kNames{{"space", "space"},
                                                                      {"enter", "Return"},
                                                                      {"tab", "Tab"},
                                                                      {"backspace", "BackSpace"},
                                                                      {"delete", "Delete"},
                                                                      {"escape", "Escape"},
                                                                      {"up", "Up"},
                                                                      {"down", "Down"},
                                                                      {"left", "Left"},
                                                                      {"right", "Right"},
                                                                      {"comma", "comma"},
                                                                      {"period", "period"},
                                                                      {"minus", "minus"},
                                                                      {"equal", "equal"},
                                                                      {"plus", "plus"},
                                                                      {"slash", "slash"},
                                                                      {"backslash", "backslash"},
                                                                      {"semicolon", "semicolon"},
                                                                      {"quote", "apostrophe"},
                                                                      {"grave", "grave"},
                                                                      {"bracketleft", "bracketleft"},
                                                                      {"bracketright", "bracketright"},
                                                                      {"home", "Home"},
                                                                      {"end", "End"},
                                                                      {"pageup", "Prior"},
                                                                      {"pagedown", "Next"},
                                                                      {"insert", "Insert"}};
  if (auto it = kNames.find(key); it != kNames.end()) return it->second;
  // "f5" becomes "F5". The length check leaves the letter "f" alone, since X names the letter key
  // in lower case.
  if (key.size() > 1 && key[0] == 'f') return "F" + key.substr(1);
  return key;
}

// X has no fixed bits for Alt and Super; Mod1 and Mod4 are where they customarily sit. Shift with
// Alt gives 1 | 8 = 9.
unsigned x_modifiers(unsigned modifiers) {
  return ((modifiers & kShift) ? ShiftMask : 0) | ((modifiers & kControl) ? ControlMask : 0) |
         ((modifiers & kAlt) ? Mod1Mask : 0) | ((modifiers & kSuper) ? Mod4Mask : 0);
}

}  // namespace

X11HotkeyService::X11HotkeyService(X11Desktop* desktop) : desktop_(desktop) {
  if (!desktop_) return;
  desktop_->set_key_handler([this](unsigned keycode, unsigned modifiers, bool pressed) {
    // Events also carry lock states and pointer buttons, which must not defeat the comparison.
    // Control with Caps Lock on arrives as 4 | 2 = 6 and is masked back to 4, the value stored in
    // the grab.
    constexpr unsigned kUsed = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (const auto& grab : grabs_) {
      if (grab.keycode == keycode && grab.modifiers == (modifiers & kUsed)) {
        // Looked up at each event, so set_handler may be called before or after keys are
        // registered.
        if (handler_) handler_(grab.hotkey, pressed);
        return;
      }
    }
  });
}

Result<X11HotkeyService::Grab> X11HotkeyService::grab_of(const Hotkey& hotkey) {
  if (!desktop_) return fail("no X display");
  unsigned keycode = desktop_->keycode_for(keysym_name(hotkey.key));
  // X keycodes start at 8, so zero can stand for a key the current layout lacks.
  if (keycode == 0) return fail("the key '" + hotkey.key + "' is not on this keyboard");
  return Grab{keycode, x_modifiers(hotkey.modifiers), hotkey};
}

Result<void> X11HotkeyService::register_hotkey(const Hotkey& hotkey) {
  QUILLORA_TRY_ASSIGN(grab, grab_of(hotkey));
  if (std::ranges::any_of(grabs_, [&](const Grab& held) { return held.hotkey == hotkey; })) {
    return fail("already registered");
  }
  // The grab comes before the list entry: if it fails, the macro returns the error and grabs_
  // stays as it was.
  QUILLORA_TRY(desktop_->grab_key(grab.keycode, grab.modifiers));
  grabs_.push_back(std::move(grab));
  return {};
}

Result<void> X11HotkeyService::unregister_hotkey(const Hotkey& hotkey) {
  auto it = std::ranges::find_if(grabs_, [&](const Grab& held) { return held.hotkey == hotkey; });
  if (it == grabs_.end()) return fail("not registered");
  // Uses the stored keycode instead of resolving the name again, so exactly the grabbed key is
  // released even if the keyboard mapping has changed since.
  desktop_->ungrab_key(it->keycode, it->modifiers);
  grabs_.erase(it);
  return {};
}

}  // namespace quillora::shell::gtk
