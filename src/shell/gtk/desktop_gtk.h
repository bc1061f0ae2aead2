// The X11 desktop behind the shell's Desktop interface: GDK's monitors, the
// active window's process (EWMH), global pointer events (XInput 2) and the
// screen's pixels (XGetImage), through one X11Desktop connection that the
// window backend (stacking, panel focus) and the hotkeys share. Main thread only.
#pragma once

#include <memory>

#include "shell/desktop.h"
#include "shell/gtk/x11_desktop.h"

namespace quillora::shell::gtk {

class GtkDesktop final : public Desktop {
 public:
  GtkDesktop();
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  std::vector<Monitor> monitors() const override;
  std::optional<int> frontmost_process() override;
  void activate_process(int pid) override;
  Result<LogicalPoint> pointer_position() const override;
  Result<PointerMonitorId> add_pointer_monitor(unsigned events, PointerHandler handler) override;
  void remove_pointer_monitor(PointerMonitorId id) override;
  bool screen_capture_permitted() const override { return true; }
  Result<base::RgbaImage> capture_screen(PhysicalPosition origin, PhysicalSize size) const override;

  // The X connection (none without an X display).
  X11Desktop* x11() const { return x11_.get(); }

 private:
  std::unique_ptr<X11Desktop> x11_;
  PointerMonitors pointer_monitors_;
};

}  // namespace quillora::shell::gtk
