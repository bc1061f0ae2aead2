/*
 * Answers desktop queries from two sources: GDK gives the monitors and the pointer position, while
 * an X11Desktop connection handles processes, global pointer events and screen pixels. Pointer
 * events enter through the handler set in the constructor and fan out through pointer_monitors_.
 * Without that connection x11_ is null, and each method that needs it returns a failure or an
 * empty result, or does nothing.
 */
#include "shell/gtk/desktop_gtk.h"

#include <gtk/gtk.h>

#include <string>

namespace quillora::shell::gtk {

GtkDesktop::GtkDesktop() : x11_(X11Desktop::open()) {
  if (x11_) x11_->set_pointer_handler([this](PointerEvent event) { pointer_monitors_.dispatch(event); });
}

GtkDesktop::~GtkDesktop() = default;

std::vector<Monitor> GtkDesktop::monitors() const {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may know no model name; the fallback counts from zero, so the first unnamed monitor
    // becomes "Monitor 0".
    list.push_back(Monitor{model ? model : "Monitor " + std::to_string(i), geometry.x, geometry.y, geometry.width,
                           geometry.height, static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                           static_cast<bool>(gdk_monitor_is_primary(monitor))});
  }
  return list;
}

std::optional<int> GtkDesktop::frontmost_process() { return x11_ ? x11_->active_process() : std::nullopt; }

void GtkDesktop::activate_process(int pid) {
  if (x11_) x11_->activate_process(pid);
}

Result<LogicalPoint> GtkDesktop::pointer_position() const {
  // Display, seat and pointer can each be missing, so every step passes a null on and one check
  // covers all three.
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  return LogicalPoint{x, y};
}

Result<PointerMonitorId> GtkDesktop::add_pointer_monitor(unsigned events, PointerHandler handler) {
  if (!x11_) return fail("no X display for global pointer events");
  PointerMonitorId id = pointer_monitors_.add(events, std::move(handler));
  // Requested on every add; remove_pointer_monitor turns watching off once no monitor is left.
  x11_->watch_pointer(true);
  return id;
}

void GtkDesktop::remove_pointer_monitor(PointerMonitorId id) {
  pointer_monitors_.remove(id);
  if (pointer_monitors_.size() == 0 && x11_) x11_->watch_pointer(false);
}

Result<base::RgbaImage> GtkDesktop::capture_screen(PhysicalPosition origin, PhysicalSize size) const {
  if (!x11_) return fail("no X display");
  return x11_->capture(origin, size);
}

}  // namespace quillora::shell::gtk
