// The overlay panel ("main") and the dashboard window: start-up preparation,
// showing and hiding, sizing, and the window commands. Everything here runs on
// the main thread.
#pragma once

#include <string_view>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::overlay {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kDashboardClosingEvent = "dashboard-closing";
inline constexpr std::string_view kAppIconOnHideEvent = "handle-app-icon-on-hide";
inline constexpr std::string_view kAppIconOnShowEvent = "handle-app-icon-on-show";
inline constexpr std::string_view kNavigateEvent = "navigate";

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kDashboardLabel = "dashboard";
// How far below the top edge of the primary monitor the overlay starts, in physical pixels.
inline constexpr int kOverlayTopOffset = 54;

shell::WindowOptions dashboard_window_options();

// Start-up steps.
Result<void> setup_main_window(shell::App& app);
// Turns "main" into the overlay panel; `package_name` names the program in the focus lines.
Result<void> convert_to_panel(shell::App& app, const std::string& package_name);
Result<void> create_dashboard_window(shell::App& app);

// Operations other modules use.
Result<void> show_dashboard_window(shell::App& app);
void handle_toggle_window(shell::App& app);
void show_main_panel_if_hidden(shell::App& app);
bool ensure_main_overlay_visible(shell::App& app, std::string_view label);
void restamp_overlay_elevation(shell::App& app);

// Commands.
shell::NoAnswer exit_app(shell::App& app);
Result<void> grab_overlay_key(shell::App& app);
Result<void> open_dashboard(shell::App& app, std::optional<std::string> route);
// The overlay's page has painted: only now does the hidden dashboard's page load,
// so that it never slows the overlay's start (it is also made when first asked for).
void overlay_painted(shell::App& app);
Result<void> set_always_on_top(shell::App& app, bool enabled);
Result<void> set_app_icon_visibility(shell::App& app, bool visible);
Result<void> set_overlay_size(shell::App& app, shell::CallingWindow window, std::uint32_t width, std::uint32_t height);
Result<void> set_window_height(shell::App& app, shell::CallingWindow window, std::uint32_t height);
Result<void> show_main_window(shell::App& app);
void toggle_main_window(shell::App& app);

// The overlay width that goes with a requested height: narrow below 100 points.
double overlay_width_for_height(std::uint32_t height);
// The frame after a width change that keeps the horizontal centre and the top edge.
shell::LogicalRect centred_resize(shell::LogicalRect frame, double width, double height);
// round(value) half away from zero, clamped to the 32-bit signed range; not-a-number is 0.
std::int32_t round_to_pixels(double value);

}  // namespace quillora::overlay
