/*
 * Checks the window functions of the overlay and the dashboard against a simulated window backend.
 * A fixture test starts with an overlay window, calls a function with the app, then reads the
 * result back from the simulated window's frame, level, visibility or recorded events. Failures
 * are injected by arming fail_next with a backend operation and a reason before the call; the test
 * then compares the returned error, and in some cases the text captured from stderr.
 */
#include "overlay/window_manager.h"

#include <cmath>
#include <limits>

#include "sim_app.h"

namespace quillora::overlay {
namespace {

using shell::LogicalRect;
using ::testing::ElementsAre;

class WindowManager : public testing::SimApp {
 protected:
  void SetUp() override { create_overlay(); }
  // Needs a living main window, because the lookup result is dereferenced at once; do not call it
  // after the window was destroyed.
  shell::sim::SimWindow& main() { return *windows.window("main"); }
};

TEST(OverlayGeometry, WidthFollowsTheHeightAndRoundingIsHalfAwayFromZero) {
  // The step lies between 99 and 100: a height of 99 gives the narrow width and 100 already the
  // wide one.
  EXPECT_EQ(overlay_width_for_height(99), 340);
  EXPECT_EQ(overlay_width_for_height(100), 600);
  // Halves go away from zero, where rounding half to even would give 2 and -2. NaN becomes 0 and
  // values beyond the int32 range stop at its ends, since converting such a double directly would
  // be undefined behaviour.
  EXPECT_EQ(round_to_pixels(2.5), 3);
  EXPECT_EQ(round_to_pixels(-2.5), -3);
  EXPECT_EQ(round_to_pixels(std::nan("")), 0);
  EXPECT_EQ(round_to_pixels(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_to_pixels(-1e12), std::numeric_limits<std::int32_t>::min());
}

TEST_F(WindowManager, ANewWidthKeepsTheCentreAndTopEdgeInOneFrameChange) {
  main().frame = {660, 54, 600, 54};
  ASSERT_TRUE(set_window_height(app, {"main"}, 99));
  // One recorded change means no in-between frame with the new size at the old position. The
  // centre is 660 + 600 / 2 = 960, so the new left edge is 960 - 340 / 2 = 790.
  ASSERT_EQ(main().frames.size(), 1u);
  EXPECT_EQ(main().frame.x, 790);  // centre stays at 960
  EXPECT_EQ(main().frame.y, 54);
  EXPECT_EQ(main().frame.width, 340);
  EXPECT_EQ(main().frame.height, 99);

  ASSERT_TRUE(set_window_height(app, {"main"}, 100));
  EXPECT_EQ(main().frame.x, 660);
  EXPECT_EQ(main().frame.width, 600);
  EXPECT_EQ(main().frame.height, 100);

  // Same width: only the height changes, the top-left corner stays.
  ASSERT_TRUE(set_overlay_size(app, {"main"}, 600, 232));
  EXPECT_EQ(main().frame.x, 660);
  EXPECT_EQ(main().frame.y, 54);
  EXPECT_EQ(main().frame.height, 232);
  EXPECT_EQ(main().frames.size(), 3u);
}

TEST_F(WindowManager, ResizeComparesPhysicalWidthsAndReportsItsFailures) {
  main().scale = 2;  // 600 points are 1200 pixels: asking for 600 again is a height-only change
  ASSERT_TRUE(set_overlay_size(app, {"main"}, 600, 80));
  EXPECT_EQ(main().frame.width, 600);

  windows.fail_next("outer_size", "gone");
  EXPECT_EQ(set_overlay_size(app, {"main"}, 360, 56).error(), "Failed to read window size: gone");
  windows.fail_next("scale_factor", "gone");
  EXPECT_EQ(set_overlay_size(app, {"main"}, 360, 56).error(), "Failed to read window scale factor: gone");
  // Asks for the current width again, so this goes down the height-only path, where set_inner_size
  // is the call that can be refused.
  windows.fail_next("set_inner_size", "refused");
  EXPECT_EQ(set_overlay_size(app, {"main"}, 600, 56).error(), "Failed to resize window: refused");
}

TEST_F(WindowManager, StartupPlacesTheOverlayTopCentreOfThePrimaryMonitor) {
  ASSERT_TRUE(setup_main_window(app));
  EXPECT_EQ(main().frame.x, (1920 - 600) / 2);
  EXPECT_EQ(main().frame.y, 54);

  shell::sim::SimDesktop side_only({{"SIDE", 0, 0, 800, 600, 1.0, false}});
  shell::sim::SimWindowBackend no_primary(side_only);
  ASSERT_TRUE(no_primary.create_window({.label = "other"}));
  shell::App other(loop, no_primary, side_only, tray, runtime);
  ASSERT_TRUE(setup_main_window(other));  // any window is the overlay's stand-in; no primary: not moved
  EXPECT_TRUE(no_primary.window("other")->frames.empty());

  shell::sim::SimWindowBackend empty(desktop);
  shell::App bare(loop, empty, desktop, tray, runtime);
  EXPECT_EQ(setup_main_window(bare).error(), "No window found");
}

TEST_F(WindowManager, PanelConversionRaisesTheOverlayAndReportsFocusChanges) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(convert_to_panel(app, "quillora"));
  windows.set_focused("main", true);
  windows.set_focused("main", false);
  // Work still queued on the loop has to run before the capture is read, or its output would be
  // missing from the compared text.
  loop.run_pending();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[info]: \"quillora\" panel becomes key window!\n[info]: panel resigned from key window!\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "overlay: capture exclusion applied to 'main' window (screen-capture exclusion)\n");
  EXPECT_TRUE(main().panel);
  EXPECT_EQ(main().level, shell::WindowLevel::Overlay);
  EXPECT_TRUE(main().content_protected);

  windows.fail_next("make_panel", "no X11");
  EXPECT_EQ(convert_to_panel(app, "quillora").error(), "no X11");
}

TEST_F(WindowManager, ToggleHidesThenShowsAtTheTopLevelEvenAfterAlwaysOnTopWasSwitchedOff) {
  ASSERT_TRUE(set_always_on_top(app, false));
  // Switching off lowers the level to Floating; the later show raises it to Overlay again, so the
  // setting does not outlast a hide and show.
  EXPECT_EQ(main().level, shell::WindowLevel::Floating);
  toggle_main_window(app);
  EXPECT_FALSE(main().visible);
  toggle_main_window(app);
  EXPECT_TRUE(main().visible);
  EXPECT_EQ(main().level, shell::WindowLevel::Overlay);
  // The exact list also fixes the order: hiding adds one event, showing adds two, and changing the
  // level adds none.
  EXPECT_THAT(event_names("main"),
              ElementsAre("handle-app-icon-on-hide", "handle-app-icon-on-show", "content-protection-changed"));

  windows.fail_next("hide", "busy");
  ::testing::internal::CaptureStderr();
  toggle_main_window(app);  // the event still goes out after a failed hide
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to hide window: busy\n");
  EXPECT_EQ(event_names("main").back(), "handle-app-icon-on-hide");
}

TEST_F(WindowManager, ShowMainWindowAnswersItsErrors) {
  ASSERT_TRUE(windows.hide("main"));
  windows.fail_next("show", "unmapped");
  ::testing::internal::CaptureStderr();
  // The caller gets a fixed sentence, while the backend's reason goes to stderr.
  EXPECT_EQ(show_main_window(app).error(), "Could not show main window");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to show window: unmapped\n");
  ASSERT_TRUE(show_main_window(app));
  EXPECT_TRUE(main().visible);

  windows.destroy("main");
  EXPECT_EQ(show_main_window(app).error(), "Main window not found");
  EXPECT_EQ(set_always_on_top(app, true).error(), "main panel not found");
  EXPECT_TRUE(grab_overlay_key(app));  // nothing to focus, still null
}

TEST_F(WindowManager, OpenDashboardShowsItAndNavigatesOnlyWithARoute) {
  ASSERT_TRUE(create_dashboard_window(app));
  ASSERT_TRUE(open_dashboard(app, std::nullopt));
  auto* dashboard = windows.window("dashboard");
  EXPECT_TRUE(dashboard->visible);
  EXPECT_TRUE(dashboard->content_protected);
  // Without a route no event is sent, so the single event counted below comes from the second
  // call.
  EXPECT_TRUE(event_names("dashboard").empty());

  ASSERT_TRUE(open_dashboard(app, "/settings/audio"));
  auto delivered = events("dashboard");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].name, "navigate");
  EXPECT_EQ(delivered[0].payload, "/settings/audio");
  EXPECT_EQ(dashboard->capture_exclusions, 3);  // at creation and at each show

  windows.fail_next("focus", "no focus");
  EXPECT_EQ(open_dashboard(app, "/chats").error(), "Failed to focus dashboard window: no focus");
}

TEST_F(WindowManager, TheDashboardIsCreatedOnFirstShowAndItsCloseButtonOnlyHidesIt) {
  windows.fail_next("create_window", "no display");
  EXPECT_EQ(show_dashboard_window(app).error(), "Failed to create dashboard window: no display");
  // The failed creation leaves nothing in the way: the next show tries again and creates the
  // window.
  ASSERT_TRUE(show_dashboard_window(app));
  windows.request_close("dashboard");
  // The window object must outlive the close request; the main window is told through
  // dashboard-closing.
  ASSERT_NE(windows.window("dashboard"), nullptr);
  EXPECT_FALSE(windows.window("dashboard")->visible);
  EXPECT_EQ(event_names("main").back(), "dashboard-closing");
}

TEST_F(WindowManager, AppIconVisibilitySetsTheActivationPolicy) {
  ASSERT_TRUE(set_app_icon_visibility(app, false));
  EXPECT_EQ(windows.activation_policy(), shell::ActivationPolicy::Accessory);
  windows.fail_next("set_activation_policy", "no taskbar");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_app_icon_visibility(app, true).error(), "Failed to set activation policy: no taskbar");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to set activation policy: no taskbar\n");
}

}  // namespace
}  // namespace quillora::overlay
