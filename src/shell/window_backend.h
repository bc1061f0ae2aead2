// The app's own windows behind a small interface (what lies around them, the
// monitors, pointer, screen and other processes, is shell/desktop.h): real
// GTK/WebKitGTK windows in shell/gtk, in-memory windows in shell/sim. Every
// method runs on the main thread.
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
#include "shell/desktop.h"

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
  // A see-through window that never changes size is painted through the compositor: painted
  // directly, WebKit blends each frame's translucent parts over the last one. Windows that follow
  // their page's size (the overlay) are painted directly, so a new size shows in the same frame.
  bool composited = false;
};

// Stacking of a panel: Overlay stays above everything, full-screen windows
// included; Floating stays above ordinary windows only.
enum class WindowLevel { Normal, Floating, Overlay };

// Whether the application shows up in the desktop's taskbar (Regular) or not (Accessory).
enum class ActivationPolicy { Regular, Accessory };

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
};

}  // namespace quillora::shell
