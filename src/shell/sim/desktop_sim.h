// An in-memory desktop for tests: chosen monitors, the process in front, a
// pointer a test moves and presses, a screen whose pixels a test supplies, and
// operations made to fail.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "shell/desktop.h"
#include "shell/sim/failures_sim.h"

namespace quillora::shell::sim {

using ScreenSource = std::function<Result<base::RgbaImage>(PhysicalPosition origin, PhysicalSize size)>;

class SimDesktop final : public Desktop, public InjectedFailures {
 public:
  explicit SimDesktop(std::vector<Monitor> monitors = {{"SIM-1", 0, 0, 1920, 1080, 1.0, true}})
      : monitors_(std::move(monitors)) {}

  std::vector<Monitor> monitors() const override { return monitors_; }
  std::optional<int> frontmost_process() override { return frontmost; }
  void activate_process(int pid) override { frontmost = pid; }
  Result<LogicalPoint> pointer_position() const override { return pointer_; }
  Result<PointerMonitorId> add_pointer_monitor(unsigned events, PointerHandler handler) override;
  void remove_pointer_monitor(PointerMonitorId id) override { pointer_monitors_.remove(id); }
  bool screen_capture_permitted() const override { return screen_capture_permitted_; }
  Result<base::RgbaImage> capture_screen(PhysicalPosition origin, PhysicalSize size) const override;

  // As the user would: moves the pointer, works the left button.
  void move_pointer(LogicalPoint to);
  void press_left() { left_down_ = true; }
  void release_left();
  std::size_t pointer_monitor_count() const { return pointer_monitors_.size(); }
  void set_screen_capture_permitted(bool permitted) { screen_capture_permitted_ = permitted; }
  void set_screen(ScreenSource source) { screen_ = std::move(source); }
  std::optional<int> frontmost;  // the process in front, as the desktop says

 private:
  std::vector<Monitor> monitors_;
  PointerMonitors pointer_monitors_;
  LogicalPoint pointer_;
  bool left_down_ = false;
  bool screen_capture_permitted_ = true;
  ScreenSource screen_;
};

}  // namespace quillora::shell::sim
