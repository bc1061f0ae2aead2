/*
 * Places, shows, hides and sizes the overlay and the dashboard through the window backend. The
 * dashboard is created hidden, either once the overlay has painted or when it is first asked for,
 * and later requests show that same window again. After a window is shown its capture protection
 * is applied again, and for the overlay its level too; the overlay's show paths share
 * restamp_overlay_elevation for this. Both size commands meet in resize_overlay, which keeps the
 * window centred when its width changes. Failures go back to the caller where there is a result to
 * carry them, and otherwise mostly to stderr.
 */
#include "overlay/window_manager.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "overlay/capture_protection.h"

namespace quillora::overlay {
namespace {

void report(const char* format, const std::string& error) { std::fprintf(stderr, format, error.c_str()); }

// Tries the two known labels in order, then falls back to the first window listed; the result is
// empty when there are no windows at all.
std::optional<std::string> find_main_window(shell::WindowBackend& windows) {
  for (std::string_view label : {kMainLabel, std::string_view("quillora")}) {
    if (windows.has_window(label)) return std::string(label);
  }
  auto labels = windows.window_labels();
  if (labels.empty()) return std::nullopt;
  return labels.front();
}

// Puts the panel back on the top level and in front.
void raise_main_panel(shell::App& app) {
  auto& windows = app.windows();
  // The level comes first; if it can't be set, the panel is not brought to the front either.
  if (auto leveled = windows.set_level(kMainLabel, shell::WindowLevel::Overlay); !leveled) {
    report("Failed to get main webview panel for restamp: %s\n", leveled.error());
    return;
  }
  (void)windows.order_front(kMainLabel);
}

void reassert_dashboard_protection(shell::App& app) {
  if (auto on = app.windows().set_content_protected(kDashboardLabel, true); !on) {
    report("Failed to re-assert dashboard content protection: %s\n", on.error());
  }
  apply_sharing_type_none(app, kDashboardLabel);
}

// Closing sends the event and then hides the window. As long as the window exists,
// show_dashboard_window takes its first branch and shows it again instead of creating another.
void install_dashboard_close_handler(shell::App& app) {
  app.windows().set_close_handler(kDashboardLabel, [&app] {
    app.events().emit(kDashboardClosingEvent, nullptr);
    if (auto hidden = app.windows().hide(kDashboardLabel); !hidden) {
      report("Failed to hide dashboard window on close: %s\n", hidden.error());
    }
  });
}

Result<void> resize_overlay(shell::App& app, const std::string& label, double width, double height) {
  auto& windows = app.windows();
  auto size = windows.outer_size(label);
  if (!size) return fail("Failed to read window size: " + size.error());
  auto scale = windows.scale_factor(label);
  if (!scale) return fail("Failed to read window scale factor: " + scale.error());
  // The current size is in whole pixels, so the wanted width is scaled and rounded before
  // comparing: 333 points at scale 1.5 are 499.5, which becomes 500. Without the rounding, such a
  // width would look changed on each call and take the path that sets the whole frame.
  if (round_to_pixels(width * *scale) != size->width) {
    QUILLORA_TRY_ASSIGN(frame, windows.frame(label));
    return windows.set_frame(label, centred_resize(frame, width, height));
  }
  // With the width unchanged there is nothing to centre, so setting the size is enough.
  if (auto resized = windows.set_inner_size(label, width, height); !resized) {
    return fail("Failed to resize window: " + resized.error());
  }
  return {};
}

}  // namespace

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

// The step lies exactly at 100: a height of 99 gives 340, a height of 100 gives 600.
double overlay_width_for_height(std::uint32_t height) { return height < 100 ? 340 : 600; }

shell::LogicalRect centred_resize(shell::LogicalRect frame, double width, double height) {
  // Half the width difference moves the left edge. Going from x 100 and width 340 to width 600
  // gives x -30, and the centre stays at 270.
  return {frame.x + (frame.width - width) / 2, frame.y, width, height};
}

std::int32_t round_to_pixels(double value) {
  // Not-a-number and values beyond the range must be caught before the cast, because converting
  // them to an integer is undefined in C++.
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

Result<void> setup_main_window(shell::App& app) {
  auto& windows = app.windows();
  auto label = find_main_window(windows);
  if (!label) return fail("No window found");
  // Points into `monitors`, so that list must stay alive and unchanged until the position is set.
  const shell::Monitor* primary = nullptr;
  auto monitors = app.desktop().monitors();
  for (const auto& monitor : monitors) {
    if (monitor.primary) primary = &monitor;
  }
  // Without a primary monitor the window stays where it is, and that counts as success.
  if (!primary) return {};
  QUILLORA_TRY_ASSIGN(size, windows.outer_size(*label));
  // Centres the window across the monitor in physical pixels: 2560 wide with a 1200 wide window
  // gives x 680.
  return windows.set_outer_position(*label,
                                    {(shell::physical_size(*primary).width - size.width) / 2, kOverlayTopOffset});
}

Result<void> convert_to_panel(shell::App& app, const std::string& package_name) {
  auto& windows = app.windows();
  // The listener can run long after this function returns, so it holds its own copy of the name.
  auto listener = [package_name](bool focused) {
    if (focused) {
      std::printf("[info]: \"%s\" panel becomes key window!\n", package_name.c_str());
    } else {
      std::printf("[info]: panel resigned from key window!\n");
    }
    // Output to a pipe or file is usually buffered; flushing makes the line available at once.
    std::fflush(stdout);
  };
  QUILLORA_TRY(windows.make_panel(kMainLabel, listener));
  QUILLORA_TRY(windows.set_level(kMainLabel, shell::WindowLevel::Overlay));
  (void)windows.order_front(kMainLabel);
  // Passes the stored value, so the conversion keeps the current choice. A failure here is
  // reported but does not undo or fail the conversion.
  if (auto reasserted = apply_content_protection(app, CONTENT_PROTECTED.load()); !reasserted) {
    report("Failed to re-assert content protection after panel conversion: %s\n", reasserted.error());
  }
  apply_sharing_type_none(app, kMainLabel);
  return {};
}

Result<void> create_dashboard_window(shell::App& app) {
  // On failure this returns before the close handler is installed. On success the window is still
  // hidden, and showing it is left to the caller.
  QUILLORA_TRY(app.windows().create_window(dashboard_window_options()));
  apply_sharing_type_none(app, kDashboardLabel);
  install_dashboard_close_handler(app);
  return {};
}

Result<void> show_dashboard_window(shell::App& app) {
  auto& windows = app.windows();
  if (windows.has_window(kDashboardLabel)) {
    if (auto shown = windows.show(kDashboardLabel); !shown)
      return fail("Failed to show dashboard window: " + shown.error());
    // Protection is applied after showing and before focusing, here and for a new window below. A
    // focus error is returned even though the window is already on screen.
    reassert_dashboard_protection(app);
    if (auto focused = windows.focus(kDashboardLabel); !focused) {
      return fail("Failed to focus dashboard window: " + focused.error());
    }
    return {};
  }
  if (auto created = create_dashboard_window(app); !created) {
    return fail("Failed to create dashboard window: " + created.error());
  }
  if (auto shown = windows.show(kDashboardLabel); !shown) {
    return fail("Failed to show new dashboard window: " + shown.error());
  }
  reassert_dashboard_protection(app);
  if (auto focused = windows.focus(kDashboardLabel); !focused) {
    return fail("Failed to focus new dashboard window: " + focused.error());
  }
  return {};
}

// Loads the stored setting and passes it on unchanged, so repeated calls re-apply the protection
// rather than switch it.
void restamp_overlay_elevation(shell::App& app) {
  raise_main_panel(app);
  if (CONTENT_PROTECTED.load() && app.windows().has_window(kMainLabel)) apply_sharing_type_none(app, kMainLabel);
  if (auto reasserted = apply_content_protection(app, CONTENT_PROTECTED.load()); !reasserted) {
    report("Failed to re-assert content protection on show: %s\n", reasserted.error());
  }
}

void handle_toggle_window(shell::App& app) {
  auto& windows = app.windows();
  if (!windows.has_window(kMainLabel)) return;
  auto visible = windows.is_visible(kMainLabel);
  // With the visibility unknown, neither direction is chosen and no event is sent.
  if (!visible) {
    report("Failed to check window visibility: %s\n", visible.error());
    return;
  }
  if (*visible) {
    if (auto hidden = windows.hide(kMainLabel); !hidden) report("Failed to hide window: %s\n", hidden.error());
    app.events().emit(kAppIconOnHideEvent, nullptr);
    return;
  }
  // From here a failed step is reported and the following ones still run, ending with the restamp.
  if (auto shown = windows.show(kMainLabel); !shown) report("Failed to show window: %s\n", shown.error());
  app.events().emit(kAppIconOnShowEvent, nullptr);
  if (auto front = windows.order_front(kMainLabel); !front) {
    report("Failed to get main webview panel on show: %s\n", front.error());
  } else if (auto focused = windows.focus(kMainLabel); !focused) {
    report("Failed to get main webview panel on show: %s\n", focused.error());
  }
  restamp_overlay_elevation(app);
}

void show_main_panel_if_hidden(shell::App& app) {
  if (!app.windows().has_window(kMainLabel)) return;
  auto visible = app.windows().is_visible(kMainLabel);
  // An unreadable visibility counts as not hidden; toggling then could hide a panel that is on
  // screen.
  if (visible && !*visible) handle_toggle_window(app);
}

bool ensure_main_overlay_visible(shell::App& app, std::string_view label) {
  auto& windows = app.windows();
  auto visible = windows.is_visible(label);
  if (!visible) {
    report("Failed to check window visibility: %s\n", visible.error());
    return false;
  }
  // An overlay that is already visible is left alone: no restamp and no focus change.
  if (*visible) return true;
  if (auto shown = windows.show(label); !shown) {
    report("Failed to show window: %s\n", shown.error());
    return false;
  }
  restamp_overlay_elevation(app);
  // The window is showing by now, so a failed focus is reported but still answers true.
  if (auto focused = windows.focus(label); !focused) report("Failed to focus window: %s\n", focused.error());
  return true;
}

shell::NoAnswer exit_app(shell::App& app) {
  app.exit(0);
  return {};
}

Result<void> grab_overlay_key(shell::App& app) {
  if (app.windows().has_window(kMainLabel)) (void)app.windows().focus(kMainLabel);
  return {};
}

Result<void> open_dashboard(shell::App& app, std::optional<std::string> route) {
  // Showing comes first because it creates the dashboard when there is none; if it fails, no route
  // is sent.
  QUILLORA_TRY(show_dashboard_window(app));
  if (route && app.windows().has_window(kDashboardLabel)) app.events().emit(kNavigateEvent, *route);
  return {};
}

Result<void> set_always_on_top(shell::App& app, bool enabled) {
  if (!app.windows().has_window(kMainLabel)) return fail("main panel not found");
  return app.windows().set_level(kMainLabel, enabled ? shell::WindowLevel::Overlay : shell::WindowLevel::Floating);
}

Result<void> set_app_icon_visibility(shell::App& app, bool visible) {
  auto policy = visible ? shell::ActivationPolicy::Regular : shell::ActivationPolicy::Accessory;
  if (auto applied = app.windows().set_activation_policy(policy); !applied) {
    std::string error = "Failed to set activation policy: " + applied.error();
    std::fprintf(stderr, "%s\n", error.c_str());
    return fail(error);
  }
  return {};
}

Result<void> set_overlay_size(shell::App& app, shell::CallingWindow window, std::uint32_t width, std::uint32_t height) {
  return resize_overlay(app, window.label, width, height);
}

void overlay_painted(shell::App& app) {
  // Makes repeated calls harmless, and also covers a dashboard already opened by request. If
  // creation fails here, show_dashboard_window tries again when asked.
  if (app.windows().has_window(kDashboardLabel)) return;
  if (auto created = create_dashboard_window(app); !created) {
    std::fprintf(stderr, "Failed to pre-create dashboard window on startup: %s\n", created.error().c_str());
  }
}

Result<void> set_window_height(shell::App& app, shell::CallingWindow window, std::uint32_t height) {
  // Crossing 100 points changes the width too: going from height 80 to 400 turns 340 wide into
  // 600, so the overlay grows around its centre.
  return resize_overlay(app, window.label, overlay_width_for_height(height), height);
}

Result<void> show_main_window(shell::App& app) {
  if (!app.windows().has_window(kMainLabel)) return fail("Main window not found");
  if (!ensure_main_overlay_visible(app, kMainLabel)) return fail("Could not show main window");
  return {};
}

void toggle_main_window(shell::App& app) { handle_toggle_window(app); }

}  // namespace quillora::overlay
