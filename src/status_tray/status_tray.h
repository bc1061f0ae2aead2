// The status-bar (tray) item: a way back into the program that exists only
// while capture protection is off. Main thread only.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace quillora::status_tray {

// Whether the menu speaks English; Russian until the interface says otherwise.
inline std::atomic<bool> ENGLISH{false};

inline constexpr std::string_view kTrayId = "quillora-status";
inline constexpr std::string_view kTooltip = "Квиллора · Quillora";

// What the menu's items do; the application wires them at start so the tray
// needs no knowledge of windows or hotkeys.
struct TrayActions {
  std::function<Result<void>(shell::App&)> open_dashboard;
  std::function<void(shell::App&)> toggle_panel;
};

// Brings the item in line with the protection state: hidden while protected,
// shown (created on first need) otherwise.
Result<void> sync(shell::App& app, bool content_protected);

Result<void> set_status_tray_language(shell::App& app, std::string language);

// "en" and anything starting with it (exact case) select English.
bool selects_english(std::string_view language);
std::vector<shell::TrayMenuItem> tray_menu(bool english);
void handle_menu_choice(shell::App& app, const std::string& item_id);

}  // namespace quillora::status_tray
