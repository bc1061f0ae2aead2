/*
 * Tests the protection switch with its tray item, the window disguise and the stealth self-test,
 * all on simulated windows, tray and desktop. The self-test cases close a loop: the command sends
 * the overlay a pattern event, the simulated screen looks for that event among the scripts the
 * window received, and paints the overlay's rectangle accordingly. The command's captures then see
 * magenta or not, depending on whether the screen honours protection. Failures are injected with
 * fail_next, and the tests then check that protection and pattern are back as they should be.
 */
#include "overlay/capture_protection.h"

#include <unistd.h>

#include <filesystem>

#include "sim_app.h"

namespace quillora::overlay {
namespace {

using ::testing::ElementsAre;

TEST(SelftestPattern, OnlyStrongMagentaCounts) {
  // Red and blue must be above 200 and green below 80; the three refused colours each miss just
  // one of these limits.
  EXPECT_TRUE(is_test_pattern(201, 79, 201));
  EXPECT_TRUE(is_test_pattern(255, 0, 255));
  EXPECT_FALSE(is_test_pattern(200, 0, 255));
  EXPECT_FALSE(is_test_pattern(255, 80, 255));
  EXPECT_FALSE(is_test_pattern(255, 0, 200));
}

class CaptureProtection : public testing::SimApp {
 protected:
  void SetUp() override { create_overlay(); }
};

TEST_F(CaptureProtection, SwitchingOffShowsTheTrayAndSwitchingOnHidesTheSameItem) {
  EXPECT_FALSE(tray.exists("quillora-status"));  // protected from the start: no item
  ASSERT_TRUE(set_content_protected(app, true));
  EXPECT_FALSE(tray.exists("quillora-status"));

  ASSERT_TRUE(set_content_protected(app, false));
  EXPECT_FALSE(get_content_protected());
  EXPECT_FALSE(windows.window("main")->content_protected);
  ASSERT_TRUE(tray.exists("quillora-status"));
  EXPECT_TRUE(tray.item("quillora-status")->visible);

  ASSERT_TRUE(set_content_protected(app, true));
  EXPECT_FALSE(tray.item("quillora-status")->visible);
  // The item is hidden and shown again rather than recreated, so the count stays at one.
  EXPECT_EQ(tray.creations(), 1);
  auto delivered = events("main");
  // Each of the three successful calls sends an event, even the first, which changed nothing.
  // Index 1 is therefore the switch to off.
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[1].name, "content-protection-changed");
  EXPECT_EQ(delivered[1].payload.dump(), R"({"enabled":false})");
}

TEST_F(CaptureProtection, AFailedTraySyncRollsTheWindowBack) {
  tray.fail_next("create", "no tray host");
  EXPECT_EQ(set_content_protected(app, false).error(), "no tray host");
  // The setting and the window both return to protected, and no event is sent, so the page never
  // hears of a change that did not last.
  EXPECT_TRUE(get_content_protected());
  EXPECT_TRUE(windows.window("main")->content_protected);
  EXPECT_TRUE(event_names("main").empty());

  tray.set_has_default_icon(false);
  EXPECT_EQ(set_content_protected(app, false).error(), "Quillora icon is missing");

  windows.destroy("main");
  EXPECT_EQ(set_content_protected(app, false).error(), "main window not found");
}

TEST_F(CaptureProtection, DisguiseRetitlesTheWindowsThatExist) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_window_disguise(app, "Slack").error(), "Unknown disguise preset: Slack");
  ASSERT_TRUE(set_window_disguise(app, "docs"));
  // Only the accepted preset writes a line; the refused one above leaves no trace in the captured
  // text.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "disguise: preset 'docs' -> window title 'Documents' applied to 1 window(s)\n");
  EXPECT_EQ(*windows.title("main"), "Documents");

  ASSERT_TRUE(create_dashboard_window(app));
  // The injected failure hits the first retitling, which is why the error names 'main' although
  // the dashboard exists too.
  windows.fail_next("set_title", "read-only");
  EXPECT_EQ(set_window_disguise(app, "vscode").error(), "set_title('Visual Studio Code') failed on 'main': read-only");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(set_window_disguise(app, "plain"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "disguise: preset 'plain' -> window title 'Window' applied to 2 window(s)\n");
  EXPECT_EQ(*windows.title("dashboard"), "Window");
}

// The screen as a display server would show it: the overlay's rectangle in the
// pattern's colour, unless `honours_protection` and the overlay is protected.
shell::sim::ScreenSource screen_of(shell::sim::SimWindowBackend& windows, bool honours_protection) {
  // The closure refers to the window backend, so the backend must outlive the screen source. It
  // looks the window up at each capture and so sees the protection and frame of that moment.
  return [&windows, honours_protection](shell::PhysicalPosition origin, shell::PhysicalSize size) {
    // Every byte starts at 40, a dark grey that is_test_pattern refuses.
    base::RgbaImage image{size.width, size.height, std::vector<std::uint8_t>(size.width * size.height * 4, 40)};
    const auto* main = windows.window("main");
    bool painted = false;  // by the last pattern event the page received
    for (const auto& script : main ? main->scripts : std::vector<std::string>{}) {
      if (script.find("stealth-selftest-pattern") != std::string::npos)
        painted = script.find(R"("on":true)") != std::string::npos;
    }
    // A missing window leaves painted false, and this test of it first is what keeps main from
    // being dereferenced when null.
    bool pattern = painted && !(honours_protection && main->content_protected);
    if (!pattern) return Result<base::RgbaImage>(image);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // Adding the capture's origin turns image pixels into desktop positions. The right and
        // bottom edges are excluded: a frame at 660 with width 600 covers 660 to 1259.
        double gx = origin.x + x, gy = origin.y + y;
        if (gx >= main->frame.x && gx < main->frame.x + main->frame.width && gy >= main->frame.y &&
            gy < main->frame.y + main->frame.height) {
          // Rows follow each other with four bytes a pixel, so in an image 100 wide the pixel at x
          // 2, y 1 starts at byte 408.
          auto* p = &image.pixels[(y * size.width + x) * 4];
          p[0] = 255, p[1] = 0, p[2] = 255;
        }
      }
    }
    return Result<base::RgbaImage>(image);
  };
}

// Builds on the protection fixture and gives the overlay a fixed frame, so that the command and
// the simulated screen work with a known rectangle.
class StealthSelftest : public CaptureProtection {
 protected:
  void SetUp() override {
    CaptureProtection::SetUp();
    windows.window("main")->frame = {660, 54, 600, 54};
  }

  Result<json> run() {
    std::optional<Result<json>> result;
    auto test = [&]() -> shell::Task<void> {
      // Both delays are zero, so the test does not wait for a real display to redraw.
      auto answer =
          co_await run_stealth_selftest_with(app, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
      result = std::move(answer);
    };
    app.runtime().spawn(test());
    EXPECT_TRUE(loop.run_until([&] { return result.has_value(); }));
    // Runs what was still queued when the result arrived, so that patterns() sees the events sent
    // last.
    loop.run_pending();
    return result.value_or(fail("did not finish"));
  }

  std::vector<std::string> patterns() {
    std::vector<std::string> shown;
    for (const auto& event : events("main")) {
      if (event.name == "stealth-selftest-pattern") shown.push_back(event.payload.dump());
    }
    return shown;
  }

  // The name carries the process id, so the check that no picture is left behind looks at this
  // process's file only.
  std::filesystem::path file() const {
    return std::filesystem::temp_directory_path() / ("quillora-selftest-" + std::to_string(getpid()) + ".png");
  }
};

TEST_F(StealthSelftest, OnADisplayThatIgnoresProtectionTheOverlayIsCaptured) {
  desktop.set_screen(screen_of(windows, false));
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "captured");
  EXPECT_TRUE((*result)["reason"].is_null());
  EXPECT_EQ((*result)["method"], "x11-getimage");
  EXPECT_GT(std::stoll((*result)["checked_at"].get<std::string>()), 1700000000);
  std::vector<std::string> keys;
  for (const auto& [key, value] : result->items()) keys.push_back(key);
  // The order is checked too, not just the set of keys.
  EXPECT_THAT(keys, ElementsAre("status", "reason", "os_version", "method", "checked_at"));
  EXPECT_THAT(patterns(), ElementsAre(R"({"on":true})", R"({"on":false})"));
  EXPECT_TRUE(get_content_protected());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(StealthSelftest, WhereProtectionWorksTheOverlayIsHiddenAndAnOffSettingIsRestored) {
  // With protection off beforehand, "hidden" can only come out if the command switches it on
  // itself, since this screen hides the pattern for a protected window only. The setting must then
  // be off again.
  ASSERT_TRUE(set_content_protected(app, false));
  desktop.set_screen(screen_of(windows, true));
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "hidden");
  EXPECT_FALSE(get_content_protected());
  EXPECT_FALSE(windows.window("main")->content_protected);
}

TEST_F(StealthSelftest, InconclusiveAnswersSayWhy) {
  desktop.set_screen_capture_permitted(false);
  auto denied = run();
  EXPECT_EQ((*denied)["status"], "inconclusive");
  EXPECT_EQ((*denied)["reason"], "no_permission");
  // Permission is checked before the overlay is asked to paint, so a refusal causes no flicker.
  EXPECT_TRUE(patterns().empty());
  desktop.set_screen_capture_permitted(true);

  // A screen that never shows the pattern proves nothing about hiding, so the answer is
  // inconclusive and not "hidden".
  desktop.set_screen([](shell::PhysicalPosition, shell::PhysicalSize size) {
    return Result<base::RgbaImage>(
        base::RgbaImage{size.width, size.height, std::vector<std::uint8_t>(size.width * size.height * 4)});
  });
  EXPECT_EQ((*run())["reason"], "control_not_visible");

  desktop.set_screen(screen_of(windows, false));
  windows.window("main")->frame = {2500, 54, 600, 54};  // on a display right of the main one
  EXPECT_EQ((*run())["reason"], "other_display");

  // Back on the main display, so that the capture is really tried and its failure gives the
  // reason.
  windows.window("main")->frame = {100, 54, 600, 54};
  desktop.set_screen([](shell::PhysicalPosition, shell::PhysicalSize) {
    return Result<base::RgbaImage>(fail("the X server refused"));
  });
  EXPECT_EQ((*run())["reason"], "capture_failed");
  EXPECT_TRUE(get_content_protected());
  EXPECT_EQ(patterns().back(), R"({"on":false})");
}

TEST_F(StealthSelftest, OnlyAMissingOverlayOrAFailedSwitchFailsTheCommand) {
  desktop.set_screen(screen_of(windows, false));
  windows.fail_next("set_content_protected", "switch broke");
  EXPECT_EQ(run().error(), "switch broke");
  EXPECT_TRUE(get_content_protected());
  // The pattern is taken off on the failing path as well; otherwise the overlay would stay
  // magenta.
  EXPECT_EQ(patterns().back(), R"({"on":false})");

  windows.destroy("main");
  EXPECT_EQ(run().error(), "main window not found");
}

}  // namespace
}  // namespace quillora::overlay
