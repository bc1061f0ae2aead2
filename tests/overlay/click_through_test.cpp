/*
 * Tests which clicks the overlay takes and which pass through to what lies below, using a
 * simulated pointer and window. Pointer moves in desktop coordinates are compared with regions
 * given relative to the overlay, and the window records each successful switch between the two
 * states. Region and mode changes take effect through the loop, so the fixture's helpers run
 * pending work before returning. Dragging uses the same pointer monitor.
 */
#include "overlay/click_through.h"

#include "sim_app.h"

namespace quillora::overlay {
namespace {

using shell::LogicalPoint;
using ::testing::ElementsAre;

TEST(InteractiveRegions, EdgesCountAsInsideAndAnEmptyListHasNoInside) {
  // The first region spans x 10 to 110 and y 20 to 60 with both ends included, so (110, 60) is
  // inside and 110.01 is not.
  std::vector<Region> regions{{10, 20, 100, 40}, {200, 0, 10, 10}};
  struct Case {
    LogicalPoint point;
    bool inside;
  };
  for (auto [point, inside] : std::vector<Case>{{{10, 20}, true},
                                                {{110, 60}, true},
                                                {{110.01, 60}, false},
                                                {{9.99, 30}, false},
                                                {{205, 5}, true},
                                                {{150, 5}, false}}) {
    EXPECT_EQ(inside_any(regions, point), inside) << point.x << "," << point.y;
  }
  EXPECT_FALSE(inside_any({}, {0, 0}));
}

TEST(InteractiveRegions, DecodeFromObjectsOrFourNumberLists) {
  using Decode = shell::ArgType<Region>;
  auto object = Decode::decode(json::parse(R"({"x": 10, "y": 20, "w": 100, "h": 40})"));
  auto list = Decode::decode(json::parse("[10, 20, 100, 40]"));
  ASSERT_TRUE(object && list);
  EXPECT_EQ(object->h, 40);
  EXPECT_EQ(list->x, object->x);
  EXPECT_EQ(list->h, object->h);
  // All four numbers are required and none may be extra; a number written as a string is not
  // converted.
  for (const char* bad : {R"({"x": 10, "y": 20, "w": 100})", "[10, 20, 100]", R"({"x": "10", "y": 0, "w": 1, "h": 1})",
                          "[1, 2, 3, 4, 5]", "null"}) {
    EXPECT_FALSE(Decode::decode(json::parse(bad))) << bad;
  }
}

class ClickThrough : public testing::SimApp {
 protected:
  void SetUp() override {
    create_overlay();
    windows.window("main")->frame = {660, 54, 600, 54};
  }
  // In this record true means clicks pass through the overlay and false means it takes them.
  std::vector<bool>& switches() { return windows.window("main")->ignore_switches; }
  void set_regions(std::vector<Region> regions) {
    ASSERT_TRUE(set_interactive_regions(app, app.state<ClickThroughState>(), std::move(regions)));
    loop.run_pending();
  }
  void set_mode(const std::string& mode) {
    ASSERT_TRUE(set_click_through_mode(app, mode));
    loop.run_pending();
  }
};

TEST_F(ClickThrough, NativeModeLetsClicksThroughOutsideTheRegionsAndCallsTheWindowOnlyOnChange) {
  set_regions({{10, 10, 100, 30}});
  set_mode("native");
  // Setting the same mode again must not add a second pointer monitor, as the count below shows.
  set_mode("native");
  EXPECT_EQ(desktop.pointer_monitor_count(), 1u);

  desktop.move_pointer({700, 70});  // (40, 16) in the overlay: inside
  desktop.move_pointer({705, 71});
  desktop.move_pointer({100, 500});  // far outside
  desktop.move_pointer({101, 501});
  // Four moves give two calls, since the second and fourth stay on the same side as the move
  // before.
  EXPECT_THAT(switches(), ElementsAre(false, true));

  // The pointer rests at (101, 501), which is (-559, 447) relative to the overlay: left of this
  // region, but within the next one, which spans x -600 to -400 and y 400 to 500.
  set_regions({{0, 440, 200, 100}});     // the layout moved under the resting pointer... still outside
  set_regions({{-600, 400, 200, 100}});  // now it covers the pointer without a move
  EXPECT_THAT(switches(), ElementsAre(false, true, false));
}

TEST_F(ClickThrough, AnEmptyListLetsEveryClickThroughAndOffMakesTheWholeOverlayClickable) {
  set_mode("native");
  desktop.move_pointer({700, 70});
  EXPECT_THAT(switches(), ElementsAre(true));
  // Leaving native mode must give the clicks back; otherwise the overlay would stay unreachable
  // with no monitor left to switch it.
  set_mode("off");
  EXPECT_THAT(switches(), ElementsAre(true, false));
  EXPECT_EQ(desktop.pointer_monitor_count(), 0u);
}

TEST_F(ClickThrough, RegionsSetWhileOffAreUsedOnceNativeIsOn) {
  set_regions({{0, 0, 600, 54}});
  EXPECT_TRUE(switches().empty());
  set_mode("native");
  desktop.move_pointer({700, 70});
  EXPECT_THAT(switches(), ElementsAre(false));
}

TEST_F(ClickThrough, AnUnknownModeIsRefusedAndTheModeStays) {
  set_mode("native");
  EXPECT_EQ(set_click_through_mode(app, "Native").error(), "unknown click-through mode: Native");
  // No regions are set, so this move lets clicks through, which shows that native mode is still
  // on.
  desktop.move_pointer({700, 70});
  EXPECT_THAT(switches(), ElementsAre(true));
}

TEST_F(ClickThrough, AFailedSwitchIsRetriedAtTheNextMove) {
  set_mode("native");
  windows.fail_next("set_ignore_cursor_events", "not mapped");
  desktop.move_pointer({700, 70});
  // The failed call must not be remembered as done: this move is outside like the one before, and
  // would otherwise cause no call.
  desktop.move_pointer({701, 70});
  EXPECT_THAT(switches(), ElementsAre(true));
}

TEST_F(ClickThrough, ADragKeepsTheGrabOffsetAndEndsOnRelease) {
  // The grab is at (40, 6) within the overlay, so moving the pointer to (800, 200) puts the frame
  // at (760, 194).
  desktop.move_pointer({700, 60});
  desktop.press_left();
  ASSERT_TRUE(start_overlay_drag(app, {"main"}));
  loop.run_pending();
  desktop.move_pointer({800, 200});
  auto frame = windows.window("main")->frame;
  EXPECT_EQ(frame.x, 760);
  EXPECT_EQ(frame.y, 194);
  EXPECT_EQ(frame.width, 600);
  desktop.release_left();
  desktop.move_pointer({900, 300});
  EXPECT_EQ(windows.window("main")->frame.x, 760);

  // The next drag reuses the same monitor.
  desktop.press_left();
  ASSERT_TRUE(start_overlay_drag(app, {"main"}));
  loop.run_pending();
  desktop.move_pointer({910, 300});
  EXPECT_EQ(windows.window("main")->frame.x, 770);
  EXPECT_EQ(desktop.pointer_monitor_count(), 1u);
}

}  // namespace
}  // namespace quillora::overlay
