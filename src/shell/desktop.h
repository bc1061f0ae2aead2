// The desktop around the app's windows: its monitors, the process in front,
// the pointer wherever it is, and the screen's pixels. Real on X11 in
// shell/gtk, in memory in shell/sim. Every method runs on the main thread.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace quillora::shell {

struct Monitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1.0;
  bool primary = false;
};

// Window geometry. Physical values are device pixels; logical values are
// device-independent points. Both use desktop coordinates: origin at the
// top-left corner of the whole desktop, y growing downward.
struct PhysicalPosition {
  int x = 0;
  int y = 0;
};
struct PhysicalSize {
  int width = 0;
  int height = 0;
};
struct LogicalPoint {
  double x = 0;
  double y = 0;
};
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A monitor's rectangle in physical pixels.
inline PhysicalPosition physical_origin(const Monitor& monitor) {
  return {static_cast<int>(std::lround(monitor.x * monitor.scale_factor)),
          static_cast<int>(std::lround(monitor.y * monitor.scale_factor))};
}
inline PhysicalSize physical_size(const Monitor& monitor) {
  return {static_cast<int>(std::lround(monitor.width * monitor.scale_factor)),
          static_cast<int>(std::lround(monitor.height * monitor.scale_factor))};
}

// Global pointer events, wherever the pointer is.
enum class PointerEvent : unsigned { Moved = 1, LeftDragged = 2, LeftUp = 4 };
using PointerHandler = std::function<void(PointerEvent)>;
using PointerMonitorId = int;

// The pointer monitors a backend holds, and handing an event to those that asked for it.
class PointerMonitors {
 public:
  PointerMonitorId add(unsigned events, PointerHandler handler) {
    PointerMonitorId id = next_id_++;
    monitors_.emplace(id, std::pair{events, std::move(handler)});
    return id;
  }
  void remove(PointerMonitorId id) { monitors_.erase(id); }
  std::size_t size() const { return monitors_.size(); }
  void dispatch(PointerEvent event) const {
    auto monitors = monitors_;  // a handler may add or remove monitors
    for (auto& [id, monitor] : monitors) {
      if (monitor.first & static_cast<unsigned>(event)) monitor.second(event);
    }
  }

 private:
  std::map<PointerMonitorId, std::pair<unsigned, PointerHandler>> monitors_;
  PointerMonitorId next_id_ = 1;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual std::vector<Monitor> monitors() const = 0;

  // The process whose window the desktop has active, if any; and bringing a process's window back to the front.
  virtual std::optional<int> frontmost_process() = 0;
  virtual void activate_process(int pid) = 0;

  virtual Result<LogicalPoint> pointer_position() const = 0;
  // Calls the handler for every pointer event of `events` (a mask of PointerEvent values).
  virtual Result<PointerMonitorId> add_pointer_monitor(unsigned events, PointerHandler handler) = 0;
  virtual void remove_pointer_monitor(PointerMonitorId id) = 0;

  // Whether this process may read the screen's pixels, and reading them (physical pixels) as other programs see them.
  virtual bool screen_capture_permitted() const = 0;
  virtual Result<base::RgbaImage> capture_screen(PhysicalPosition origin, PhysicalSize size) const = 0;
};

}  // namespace quillora::shell
