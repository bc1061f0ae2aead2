// An application on the simulated backends with the overlay's configured
// window, for tests of the window, tray and stealth modules.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/capture_protection.h"
#include "overlay/click_through.h"
#include "overlay/window_manager.h"
#include "shell/app.h"
#include "shell/sim/main_loop_sim.h"
#include "shell/sim/tray_sim.h"
#include "shell/sim/window_sim.h"
#include "status_tray/status_tray.h"

namespace quillora::testing {

// One event as a window received it, read back from the script that delivered it.
struct Event {
  std::string name;
  json payload;
};

class SimApp : public ::testing::Test {
 protected:
  SimApp() : app(loop, windows, desktop, tray, runtime) {
    // These two are globals that outlive a test, so they are set anew for each one.
    overlay::CONTENT_PROTECTED = true;
    status_tray::ENGLISH = false;
    app.states().emplace<overlay::ClickThroughState>();
    app.states().emplace<overlay::DragState>();
    app.states().emplace<status_tray::TrayActions>(overlay::show_dashboard_window, overlay::handle_toggle_window);
  }

  // A separate step, so that a test can also run without the main window.
  void create_overlay() {
    ASSERT_TRUE(windows.create_window(
        {.label = "main", .title = "Quillora", .width = 600, .height = 54, .decorated = false, .resizable = false}));
  }

  // The events delivered to a window so far.
  std::vector<Event> events(std::string_view label) {
    // Work still queued on the loop may deliver events, so it runs before the scripts are read.
    loop.run_pending();
    std::vector<Event> delivered;
    const auto* window = windows.window(label);
    if (!window) return delivered;
    for (const auto& script : window->scripts) {
      auto open = script.find('(');
      // Takes the argument of a call that ends in ")". For f({"a":1}), 10 characters with the
      // bracket at 1, it cuts 7 characters from index 2.
      auto message = json::parse(script.substr(open + 1, script.size() - open - 2));
      delivered.push_back({message["event"], message["payload"]});
    }
    return delivered;
  }

  std::vector<std::string> event_names(std::string_view label) {
    std::vector<std::string> names;
    for (const auto& event : events(label)) names.push_back(event.name);
    return names;
  }

  shell::sim::SimMainLoop loop;
  shell::sim::SimDesktop desktop;
  shell::sim::SimWindowBackend windows{desktop};
  shell::sim::SimTrayBackend tray;
  shell::Runtime runtime{1};
  // Declared last because it is constructed from the members above and must be destroyed before
  // them.
  shell::App app;
};

}  // namespace quillora::testing
