/*
 * Runs the screen capture tasks against a simulated desktop whose displays show a picture that is
 * red on the left and blue on the right, so that a crop can be recognised by its colours after
 * JPEG encoding. Starting a task shoots the displays and opens one picker window on each;
 * finishing crops the chosen region and sends it to the main window as an event; repeating takes
 * the last region again without pickers. The fixture notes how the overlay window stood at the
 * moment of a shot, because the tasks restore it before they return.
 */
#include "capture/screen_tasks.h"

#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include "base/base64.h"
#include "base/image.h"
#include "run_task.h"
#include "sim_app.h"

namespace quillora::capture {
namespace {

using base::RgbaImage;

// The picture a data URL carries.
RgbaImage decode_shot(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(kPrefix));
  auto jpeg = *base::base64_decode(url.substr(kPrefix.size()));
  int width = 0, height = 0, channels = 0;
  // The 4 asks for RGBA whatever the file holds; a JPEG has no alpha, and the copy below counts on
  // four bytes per pixel.
  auto* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()),
                                     &width, &height, &channels, 4);
  RgbaImage picture{width, height, {data, data + static_cast<std::size_t>(width) * height * 4}};
  stbi_image_free(data);
  return picture;
}

// A display whose left half is red and right half blue.
RgbaImage halves(int width, int height) {
  // Filled with 255 so that alpha is opaque; the loop sets just the three colours.
  RgbaImage picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &picture.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = x < width / 2 ? 220 : 20;
      p[1] = 20;
      p[2] = x < width / 2 ? 20 : 220;
    }
  }
  return picture;
}

TEST(ScreenShots, LargePicturesShrinkToTheLongestSideAndSmallOnesStay) {
  // The longest side is brought to 2048 and the other follows: 2160 * 2048 / 3840 = 1152.
  EXPECT_EQ(decode_shot(*encode_shot(halves(3840, 2160))).width, 2048);
  EXPECT_EQ(decode_shot(*encode_shot(halves(3840, 2160))).height, 1152);
  // In an upright picture the height is the longest side.
  EXPECT_EQ(decode_shot(*encode_shot(halves(1000, 3000))).height, 2048);
  auto small = decode_shot(*encode_shot(halves(640, 480)));
  EXPECT_EQ(small.width, 640);
  EXPECT_GT(small.pixels[0], 180);  // red stays red through JPEG
}

TEST(ScreenShots, CropClampsAtTheEdgesAndAnEmptySelectionKeepsAll) {
  auto picture = halves(100, 50);
  struct Case {
    SelectionCoords selection;
    int width, height;
  };
  // From x 90, a width of 50 would reach 140 and is cut at 100, leaving 10; the height goes the
  // same way. A start beyond the picture still gives one pixel, and a width of 0 means no
  // selection, so the whole picture stays.
  for (auto [s, width, height] : std::vector<Case>{{{10, 10, 20, 20}, 20, 20},
                                                   {{90, 40, 50, 50}, 10, 10},
                                                   {{500, 500, 10, 10}, 1, 1},
                                                   {{10, 10, 0, 20}, 100, 50}}) {
    auto cut = base::crop(picture, s.x, s.y, s.width, s.height);
    EXPECT_EQ(cut.width, width);
    EXPECT_EQ(cut.height, height);
  }
  EXPECT_EQ(cut_comment(std::string(400, 'c')).size(), 300u);
  // The limit must not cut through a character: the two-byte letter at the end goes as a whole.
  EXPECT_EQ(cut_comment(std::string(301, 'c') + "ы"), std::string(300, 'c'));
  std::string cyrillic;
  for (int i = 0; i < 400; ++i) cyrillic += "ж";
  // The limit counts characters, not bytes: 300 Cyrillic letters of two bytes each make 600.
  EXPECT_EQ(cut_comment(cyrillic).size(), 600u);
}

class ScreenTasks : public testing::SimApp {
 protected:
  ScreenTasks() {
    app.states().emplace<CaptureState>();
    // No waiting before shots, so the tests don't depend on real time.
    app.state<CaptureState>().timings = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    use_displays({{"LEFT", 0, 0, 1920, 1080, 1.0, false}, {"RIGHT", 1920, 0, 1280, 1024, 1.0, true}});
  }
  // A desktop with these displays, the overlay on it, and screens that show halves().
  void use_displays(std::vector<shell::Monitor> displays) {
    // This replaces the whole simulated desktop, screen callback included, so set_screen has to
    // come after it. The windows are made anew to fit the new displays.
    desktop = shell::sim::SimDesktop(std::move(displays));
    for (const auto& label : windows.window_labels()) windows.destroy(label);
    create_overlay();
    desktop.set_screen([this](shell::PhysicalPosition, shell::PhysicalSize size) -> Result<RgbaImage> {
      // Overwritten by each shot, so after a start on two displays the flags tell of the last one.
      shot_while_protected = windows.window("main")->content_protected;
      shot_with_overlay_shown = windows.window("main")->visible;
      return halves(size.width, size.height);
    });
  }
  template <class T>
  T run(shell::Task<T> task) {
    std::optional<T> result;
    // The coroutine reaches result through the lambda's captures, so both must stay alive until it
    // ends; the wait below sees to that.
    auto wrapper = [&](shell::Task<T> inner) -> shell::Task<void> {
      auto value = co_await std::move(inner);
      result = std::move(value);
    };
    app.runtime().spawn(wrapper(std::move(task)));
    EXPECT_TRUE(loop.run_until([&] { return result.has_value(); }));
    // Events the task has sent may still be queued; deliver them before a test reads them.
    loop.run_pending();
    return std::move(*result);
  }
  std::vector<std::string> pickers() {
    std::vector<std::string> labels;
    for (const auto& label : windows.window_labels()) {
      if (label.starts_with(kPickerPrefix)) labels.push_back(label);
    }
    return labels;
  }
  std::vector<json> captured() {
    std::vector<json> found;
    for (const auto& event : events("main")) {
      if (event.name == "screen-task-captured") found.push_back(event.payload);
    }
    return found;
  }

  bool shot_while_protected = false;
  bool shot_with_overlay_shown = false;
};

TEST_F(ScreenTasks, OnePickerPerDisplayAndFinishingDeliversTheRegion) {
  // The application in front before the start; it is to get the focus back at the end.
  desktop.frontmost = 4242;
  ASSERT_TRUE(run(start_screen_task(app)));
  EXPECT_THAT(pickers(), ::testing::ElementsAre("capture-overlay-0", "capture-overlay-1"));
  const auto* right = windows.window("capture-overlay-1");
  EXPECT_TRUE(right->visible);
  // The second picker covers the right display, which begins where the first one's 1920 pixels
  // end.
  EXPECT_EQ(right->frame.x, 1920);
  EXPECT_EQ(right->frame.width, 1280);
  EXPECT_TRUE(right->content_protected);
  EXPECT_EQ(right->options.title, "Screen Capture");
  EXPECT_FALSE(right->options.decorated);
  desktop.frontmost = 1;  // the picker took the focus

  ASSERT_TRUE(
      run(finish_screen_task(app, SelectionCoords{600, 0, 1200, 100}, 0, std::string(400, 'q'), "code", std::nullopt)));
  EXPECT_TRUE(pickers().empty());
  EXPECT_EQ(desktop.frontmost, 4242);  // handed back
  auto delivered = captured();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["comment"].get<std::string>().size(), 300u);
  EXPECT_EQ(delivered[0]["style"], "code");
  // A collect flag that was not given is delivered as false.
  EXPECT_EQ(delivered[0]["collect"], false);
  auto picture = decode_shot(delivered[0]["image"]);
  EXPECT_EQ(picture.width, 1200);
  EXPECT_EQ(picture.height, 100);
  EXPECT_GT(picture.pixels[0], 180);                            // left of the middle: red
  // Offset 2 in the last pixel of the first row is its blue value.
  EXPECT_GT(picture.pixels[(picture.width - 1) * 4 + 2], 180);  // right of it: blue
}

TEST_F(ScreenTasks, ProtectionIsOnlyBorrowedForTheShot) {
  ASSERT_TRUE(run(start_screen_task(app)));
  EXPECT_FALSE(shot_while_protected);  // protected already: nothing borrowed, the window left as it was
  // Both the setting and the window are switched off, so the shot has to turn protection on for
  // itself and off again afterwards.
  overlay::CONTENT_PROTECTED = false;
  ASSERT_TRUE(windows.set_content_protected("main", false));
  ASSERT_TRUE(run(start_screen_task(app)));
  EXPECT_TRUE(shot_while_protected);
  EXPECT_FALSE(windows.window("main")->content_protected);
  EXPECT_THAT(pickers(), ::testing::SizeIs(2));  // the second start replaced the first pickers
}

TEST_F(ScreenTasks, WhereProtectionCannotHideWindowsOursAreWithdrawnForTheShotAndPutBack) {
  // The overlay must be visible at first, or its absence from the shot would show nothing.
  ASSERT_TRUE(windows.show("main"));
  ASSERT_TRUE(run(start_screen_task(app)));
  EXPECT_TRUE(shot_with_overlay_shown);  // protection keeps it out: nothing withdrawn

  // From here on protection no longer keeps windows out of a shot, so hiding them is the way left.
  windows.capture_exclusion = false;
  ASSERT_TRUE(run(start_screen_task(app)));
  EXPECT_FALSE(shot_with_overlay_shown);
  EXPECT_TRUE(windows.window("main")->visible);

  desktop.fail_next("capture_screen", "display asleep");
  EXPECT_FALSE(run(start_screen_task(app)));
  EXPECT_TRUE(windows.window("main")->visible);  // put back after a failed shot too
}

TEST_F(ScreenTasks, RepeatNeedsAnEarlierRegionOnAnUnchangedDisplay) {
  EXPECT_EQ(run(repeat_screen_task(app, true)).error(), "no_previous_region");
  ASSERT_TRUE(run(start_screen_task(app)));
  // Finishing without a selection takes the whole of display 1, and that counts as a region to
  // repeat.
  ASSERT_TRUE(run(finish_screen_task(app, std::nullopt, 1, "", "auto", true)));
  ASSERT_TRUE(run(repeat_screen_task(app, std::nullopt)));
  auto delivered = captured();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1]["comment"], "");
  EXPECT_EQ(delivered[1]["style"], "auto");
  EXPECT_EQ(decode_shot(delivered[1]["image"]).width, 1280);

  // Display 1 is still there but has another size, so the remembered region no longer fits what is
  // on it.
  use_displays({{"LEFT", 0, 0, 1920, 1080, 1.0, false}, {"RIGHT", 1920, 0, 1920, 1080, 1.0, true}});
  EXPECT_EQ(run(repeat_screen_task(app, false)).error(), "display_changed");
  // Now there is no display 1 at all, which is reported the same way.
  use_displays({{"ONLY", 0, 0, 1920, 1080, 1.0, true}});
  EXPECT_EQ(run(repeat_screen_task(app, false)).error(), "display_changed");
}

TEST_F(ScreenTasks, FinishingWithoutAPictureClosesThePickersAndNamesTheDisplay) {
  ASSERT_TRUE(run(start_screen_task(app)));
  ASSERT_TRUE(close_overlay_window(app));
  EXPECT_TRUE(pickers().empty());
  // Closing the pickers also dropped the pictures taken at the start, so there is nothing left to
  // cut from.
  EXPECT_EQ(run(finish_screen_task(app, std::nullopt, 1, "", "auto", false)).error(),
            "No captured image found for monitor 1");
  // The failure hits the next shot, which is the first display's; hence monitor 0 in the message.
  desktop.fail_next("capture_screen", "display asleep");
  EXPECT_EQ(run(start_screen_task(app)).error(), "Failed to capture monitor 0: display asleep");
}

}  // namespace
}  // namespace quillora::capture
