#include "overlay/window_manager.h"

namespace quillora::overlay {

using shell::not_available;

shell::WindowOptions dashboard_window_options() {
  return shell::WindowOptions{
      .label = std::string(kDashboardLabel),
      .route = "/chats",
      .title = "Quillora - Dashboard",
      .width = 1200,
      .height = 800,
      .min_width = 800,
      .min_height = 600,
      .visible = false,
  };
}

Result<void> setup_main_window(shell::App& app) {
  if (!app.windows().has_window(kMainLabel)) return fail("the main window does not exist");
  return {};
}

void convert_to_panel(shell::App&) {
  // The non-activating panel (levels, workspaces, focus rules) comes with the overlay panel work.
}

Result<void> create_dashboard_window(shell::App& app) { return app.windows().create_window(dashboard_window_options()); }

void show_if_hidden(shell::App& app) {
  auto visible = app.windows().is_visible(kMainLabel);
  if (visible && !*visible) (void)app.windows().show(kMainLabel);
}

shell::NoAnswer exit_app(shell::App& app) {
  app.exit(0);
  return {};
}

Result<void> grab_overlay_key(shell::App&) { return fail(not_available("grab_overlay_key")); }
Result<void> open_dashboard(shell::App&, std::optional<std::string>) { return fail(not_available("open_dashboard")); }
Result<void> set_always_on_top(shell::App&, bool) { return fail(not_available("set_always_on_top")); }
Result<void> set_app_icon_visibility(shell::App&, bool) { return fail(not_available("set_app_icon_visibility")); }
Result<void> set_overlay_size(shell::CallingWindow, std::uint32_t, std::uint32_t) {
  return fail(not_available("set_overlay_size"));
}
Result<void> set_window_height(shell::CallingWindow, std::uint32_t) { return fail(not_available("set_window_height")); }
Result<void> show_main_window(shell::App&) { return fail(not_available("show_main_window")); }
Result<void> toggle_main_window(shell::App&) { return fail(not_available("toggle_main_window")); }

}  // namespace quillora::overlay
