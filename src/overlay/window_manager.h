// The overlay panel ("main") and the dashboard window: start-up preparation,
// showing and hiding, sizing, and the window commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::overlay {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kDashboardLabel = "dashboard";

shell::WindowOptions dashboard_window_options();

// Start-up steps.
Result<void> setup_main_window(shell::App& app);
void convert_to_panel(shell::App& app);
Result<void> create_dashboard_window(shell::App& app);
// Reopen: shows the overlay when it exists and reports that it is hidden.
void show_if_hidden(shell::App& app);

// Commands.
shell::NoAnswer exit_app(shell::App& app);
Result<void> grab_overlay_key(shell::App& app);
Result<void> open_dashboard(shell::App& app, std::optional<std::string> route);
Result<void> set_always_on_top(shell::App& app, bool enabled);
Result<void> set_app_icon_visibility(shell::App& app, bool visible);
Result<void> set_overlay_size(shell::CallingWindow window, std::uint32_t width, std::uint32_t height);
Result<void> set_window_height(shell::CallingWindow window, std::uint32_t height);
Result<void> show_main_window(shell::App& app);
Result<void> toggle_main_window(shell::App& app);

}  // namespace quillora::overlay
