// System-wide hotkeys: the text form ("ctrl+shift+space") and its parser, and
// the service that registers them with the desktop (X11 key grabs in shell/gtk,
// recorded ones in shell/sim) and reports their presses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillora::shell {

enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct Hotkey {
  unsigned modifiers = 0;  // Modifier bits
  std::string key;         // the main key's canonical name: "a", "5", "f4", "space", "up", "comma"...
  bool operator==(const Hotkey&) const = default;
};

// Tokens joined by "+", case-insensitive, modifiers first and one main key last.
// "commandorcontrol" and its spellings mean Control here; "command", "cmd" and "super" the Super key.
Result<Hotkey> parse_hotkey(std::string_view text);

// Receives each press (true) and release (false) of a registered hotkey.
using HotkeyHandler = std::function<void(const Hotkey& hotkey, bool pressed)>;

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  virtual void set_handler(HotkeyHandler handler) = 0;
  // Fails with "already registered" when another client holds the combination.
  virtual Result<void> register_hotkey(const Hotkey& hotkey) = 0;
  virtual Result<void> unregister_hotkey(const Hotkey& hotkey) = 0;
};

}  // namespace quillora::shell
