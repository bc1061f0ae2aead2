// The window system behind a small interface: real GTK/WebKitGTK windows in
// shell/gtk, in-memory windows in shell/sim. Every method runs on the main thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace quillora::shell {

struct WindowOptions {
  std::string label;
  std::string route = "/";  // the interface route the page opens at
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool decorated = true;
  bool transparent = false;
  bool resizable = true;
};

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

// Stacking of a panel: Overlay stays above everything, full-screen windows
// included; Floating stays above ordinary windows only.
enum class WindowLevel { Normal, Floating, Overlay };

// Whether the application shows up in the desktop's taskbar (Regular) or not (Accessory).
enum class ActivationPolicy { Regular, Accessory };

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

// A monitor's rectangle in physical pixels.
inline PhysicalPosition physical_origin(const Monitor& monitor) {
  return {static_cast<int>(std::lround(monitor.x * monitor.scale_factor)),
          static_cast<int>(std::lround(monitor.y * monitor.scale_factor))};
}
inline PhysicalSize physical_size(const Monitor& monitor) {
  return {static_cast<int>(std::lround(monitor.width * monitor.scale_factor)),
          static_cast<int>(std::lround(monitor.height * monitor.scale_factor))};
}

// Answers one channel request with the JSON text of {ok, value|error}; called once, on the main thread.
using Replier = std::move_only_function<void(std::string answer_json)>;

// Receives one channel request: the label of the view it came from (set by the
// backend, never by the page) and the request text.
using MessageHandler = std::function<void(const std::string& label, std::string request, Replier reply)>;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  virtual void set_message_handler(MessageHandler handler) = 0;

  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<std::string> title(std::string_view label) const = 0;
  virtual Result<void> set_title(std::string_view label, const std::string& title) = 0;
  virtual void destroy(std::string_view label) = 0;
  // Gives the window keyboard focus.
  virtual Result<void> focus(std::string_view label) = 0;

  virtual Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<void> set_outer_position(std::string_view label, PhysicalPosition position) = 0;
  // Resizes the content, keeping the top-left corner.
  virtual Result<void> set_inner_size(std::string_view label, double width, double height) = 0;
  // The outer frame, and moving and resizing it in one step with no intermediate position.
  virtual Result<LogicalRect> frame(std::string_view label) const = 0;
  virtual Result<void> set_frame(std::string_view label, LogicalRect frame) = 0;

  // Turns the window into a panel: no title bar, out of the taskbar and pager, on
  // every workspace, and a click into it does not take the keyboard focus. The
  // listener hears the panel gaining (true) and losing (false) the keyboard focus.
  virtual Result<void> make_panel(std::string_view label, std::function<void(bool focused)> focus_listener) = 0;
  virtual Result<void> set_level(std::string_view label, WindowLevel level) = 0;
  // Maps the window and puts it on top of its level without activating it.
  virtual Result<void> order_front(std::string_view label) = 0;
  // While true, clicks pass through the window to whatever lies underneath.
  virtual Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // A close request (the title bar's button) calls the handler instead of closing.
  virtual void set_close_handler(std::string_view label, std::function<void()> handler) = 0;

  // The shell's content-protection switch of a window.
  virtual Result<void> set_content_protected(std::string_view label, bool enabled) = 0;
  // Excludes the window from other programs' screen capture; fails where the display server cannot.
  virtual Result<void> exclude_from_capture(std::string_view label) = 0;

  virtual Result<void> set_activation_policy(ActivationPolicy policy) = 0;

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
  // For a photograph of what lies under this app's windows where the display
  // server cannot keep windows out of captures: takes the shown windows off
  // the screen and answers them (nothing where content protection suffices);
  // restore_withdrawn puts them back where they were without taking the focus.
  virtual std::vector<std::string> withdraw_for_capture() = 0;
  virtual void restore_withdrawn(const std::vector<std::string>& labels) = 0;

  // Photographs the window's web content; `done` gets the PNG bytes or an error,
  // later, on the main thread (or never, if the web view never answers).
  virtual Result<void> snapshot(std::string_view label, std::function<void(Result<std::string> png)> done) = 0;

  // Runs a script in the window's page (events travel this way).
  virtual void evaluate_script(std::string_view label, std::string script) = 0;

  virtual std::vector<Monitor> monitors() const = 0;
};

}  // namespace quillora::shell
