/*
 * Turns hotkey text into modifier bits plus one canonical key name. parse_hotkey cuts the text at
 * each '+', lowercases each piece and tries it first as a modifier, then as a main key; the first
 * piece that breaks the grammar ends the parse with an error. The helpers keep no state and signal
 * "not mine" by an empty value (0 or ""), which is what lets the parser try one after the other.
 */
#include "shell/hotkeys.h"

#include <array>
#include <cctype>

namespace quillora::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, so bytes above 127 must pass through unsigned char
  // first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

unsigned modifier_of(const std::string& token) {
  if (token == "shift") return kShift;
  if (token == "control" || token == "ctrl") return kControl;
  if (token == "option" || token == "alt") return kAlt;
  if (token == "command" || token == "cmd" || token == "super") return kSuper;
  if (token == "commandorcontrol" || token == "commandorctrl" || token == "cmdorctrl" || token == "cmdorcontrol") {
    return kControl;
  }
  return 0;
}

// Main keys by name, with their other spellings.
std::string main_key_of(const std::string& token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) return token;
  // One or two digits after the 'f' keep stoi from throwing. "f24" is accepted; "f0" and "f25"
  // fail the range check, match no name below and come back empty.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f' &&
      token.find_first_not_of("0123456789", 1) == std::string::npos) {
    int number = std::stoi(token.substr(1));
    if (number >= 1 && number <= 24) return token;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNames{{
      {"space", "space"},
      {"enter", "enter"},
      {"return", "enter"},
      {"tab", "tab"},
      {"backspace", "backspace"},
      {"delete", "delete"},
      {"esc", "escape"},
      {"escape", "escape"},
      {"up", "up"},
      {"down", "down"},
      {"left", "left"},
      {"right", "right"},
      {"comma", "comma"},
      {"period", "period"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"plus", "plus"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"quote", "quote"},
      {"grave", "grave"},
      {"backquote", "grave"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {"home", "home"},
      {"end", "end"},
      {"pageup", "pageup"},
      {"pagedown", "pagedown"},
      {"insert", "insert"},
  }};
  for (auto [name, canonical] : kNames) {
    if (token == name) return std::string(canonical);
  }
  return {};
}

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
  Hotkey hotkey;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('+', start);
    std::string token = lower(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Catches empty text, a trailing '+' and a doubled one: "ctrl++" fails here, so the plus key
    // has to be written "ctrl+plus".
    if (token.empty()) return fail("empty token in '" + std::string(text) + "'");
    if (have_key) return fail("the main key must come last, after the modifiers");
    if (unsigned modifier = modifier_of(token)) {
      // Repeated modifiers are harmless because the bits are ORed: "ctrl+control+shift+a" gives 2
      // | 2 | 1 = 3.
      hotkey.modifiers |= modifier;
    } else if (auto key = main_key_of(token); !key.empty()) {
      hotkey.key = std::move(key);
      have_key = true;
    } else {
      return fail("unknown key '" + token + "'");
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Reached when the text holds modifiers alone, such as "ctrl+shift".
  if (!have_key) return fail("no main key in '" + std::string(text) + "'");
  return hotkey;
}

}  // namespace quillora::shell
