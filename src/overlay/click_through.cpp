/*
 * Decides whether the main overlay takes the mouse or lets it pass, and moves a window that is
 * being dragged. In native mode, pointer motion or a new list of regions leads to an evaluation,
 * which compares the pointer with the stored regions and calls the window backend when the answer
 * changes. The commands store the mode and the regions at once but queue the window work to the
 * main thread. Dragging has its own state: the start records the pointer and the window's origin,
 * and later drag events work out the position from these.
 */
#include "overlay/click_through.h"

#include "overlay/window_manager.h"

namespace quillora::overlay {
namespace {

constexpr unsigned kMotion = static_cast<unsigned>(shell::PointerEvent::Moved);
constexpr unsigned kDragEvents =
    static_cast<unsigned>(shell::PointerEvent::LeftDragged) | static_cast<unsigned>(shell::PointerEvent::LeftUp);

void install_monitor(shell::App& app) {
  auto& state = app.state<ClickThroughState>();
  std::lock_guard lock(state.monitor_mutex);
  // Asking for "native" twice must not add a second monitor. If adding fails, the id stays empty
  // and the next request tries again.
  if (state.monitor) return;
  auto id = app.desktop().add_pointer_monitor(kMotion, [&app](shell::PointerEvent) { evaluate_cursor(app); });
  if (id) state.monitor = *id;
}

void remove_monitor(shell::App& app) {
  auto& state = app.state<ClickThroughState>();
  std::optional<shell::PointerMonitorId> monitor;
  {
    std::lock_guard lock(state.monitor_mutex);
    monitor = std::exchange(state.monitor, std::nullopt);
  }
  // The id was taken out under the lock, so a second removal finds nothing; the backend call runs
  // with the lock released.
  if (monitor) app.desktop().remove_pointer_monitor(*monitor);
}

bool native_mode(ClickThroughState& state) {
  std::lock_guard lock(state.native_mutex);
  return state.native;
}

void on_drag_event(shell::App& app, shell::PointerEvent event) {
  auto& drag = app.state<DragState>();
  std::unique_lock lock(drag.mutex);
  // The monitor outlives the drag, so events between drags arrive here and must be dropped.
  if (!drag.active) return;
  if (event == shell::PointerEvent::LeftUp) {
    drag.active = false;
    return;
  }
  auto pointer = app.desktop().pointer_position();
  if (!pointer) return;
  std::string window = drag.window;
  // Measured from the start of the drag, not from the previous event, so skipped events add no
  // drift. Origin (100, 50) with the mouse going from (300, 200) to (320, 190) gives (120, 40).
  shell::LogicalPoint origin{drag.start_origin.x + (pointer->x - drag.start_mouse.x),
                             drag.start_origin.y + (pointer->y - drag.start_mouse.y)};
  lock.unlock();
  // The size is read afresh, so a resize during the drag is kept.
  auto frame = app.windows().frame(window);
  if (!frame) return;
  (void)app.windows().set_frame(window, {origin.x, origin.y, frame->width, frame->height});
}

}  // namespace

bool inside_any(const std::vector<Region>& regions, shell::LogicalPoint point) {
  for (const auto& region : regions) {
    if (region.x <= point.x && point.x <= region.x + region.w && region.y <= point.y &&
        point.y <= region.y + region.h) {
      return true;
    }
  }
  return false;
}

void evaluate_cursor(shell::App& app) {
  auto& state = app.state<ClickThroughState>();
  auto& windows = app.windows();
  if (!native_mode(state) || !windows.has_window(kMainLabel)) return;
  auto pointer = app.desktop().pointer_position();
  if (!pointer) return;
  double scale = windows.scale_factor(kMainLabel).value_or(1.0);
  auto origin = windows.outer_position(kMainLabel);
  if (!origin) return;
  // The origin is in physical pixels and the pointer in logical points. At scale 2, pointer (700,
  // 80) and origin (1200, 108) give (100, 26).
  shell::LogicalPoint local{pointer->x - origin->x / scale, pointer->y - origin->y / scale};
  bool inside;
  {
    std::lock_guard lock(state.regions_mutex);
    inside = inside_any(state.regions, local);
  }
  bool ignore = !inside;
  {
    std::lock_guard lock(state.last_ignore_mutex);
    // An empty last_ignore equals neither true nor false, so the first evaluation after a reset
    // goes through to the window.
    if (state.last_ignore == ignore) return;
    state.last_ignore = ignore;
  }
  if (!windows.set_ignore_cursor_events(kMainLabel, ignore)) {
    // The new value was recorded before the call; clearing it after a failure makes the next
    // evaluation try again.
    std::lock_guard lock(state.last_ignore_mutex);
    state.last_ignore.reset();
  }
}

Result<void> set_click_through_mode(shell::App& app, std::string mode) {
  auto& state = app.state<ClickThroughState>();
  if (mode == "native") {
    {
      std::lock_guard lock(state.native_mutex);
      state.native = true;
    }
    app.run_on_main([&app] { install_monitor(app); });
    return {};
  }
  if (mode == "off") {
    {
      std::lock_guard lock(state.native_mutex);
      state.native = false;
    }
    {
      std::lock_guard lock(state.last_ignore_mutex);
      state.last_ignore.reset();
    }
    // Evaluations stop in this mode, so an overlay left ignoring the mouse would stay that way
    // without this last call.
    app.run_on_main([&app] {
      remove_monitor(app);
      if (app.windows().has_window(kMainLabel)) (void)app.windows().set_ignore_cursor_events(kMainLabel, false);
    });
    return {};
  }
  return fail("unknown click-through mode: " + mode);
}

Result<void> set_interactive_regions(shell::App& app, ClickThroughState& state, std::vector<Region> regions) {
  {
    std::lock_guard lock(state.regions_mutex);
    state.regions = std::move(regions);
  }
  // A region can appear or move under a resting pointer, which sends no motion event.
  if (native_mode(state)) app.run_on_main([&app] { evaluate_cursor(app); });
  return {};
}

Result<void> start_overlay_drag(shell::App& app, shell::CallingWindow window) {
  app.run_on_main([&app, label = std::move(window.label)] {
    auto& windows = app.windows();
    auto frame = windows.frame(label);
    auto pointer = app.desktop().pointer_position();
    // Both readings are checked before the drag state is touched, so a failure starts no drag.
    if (!frame || !pointer) return;
    auto& drag = app.state<DragState>();
    std::lock_guard lock(drag.mutex);
    drag.active = true;
    drag.window = label;
    drag.start_mouse = *pointer;
    drag.start_origin = {frame->x, frame->y};
    if (!drag.monitor) {
      auto id = app.desktop().add_pointer_monitor(kDragEvents,
                                                  [&app](shell::PointerEvent event) { on_drag_event(app, event); });
      if (id) drag.monitor = *id;
    }
  });
  return {};
}

}  // namespace quillora::overlay

namespace quillora::shell {

std::optional<overlay::Region> ArgType<overlay::Region>::decode(const json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    for (const auto& number : value) {
      if (!number.is_number()) return std::nullopt;
    }
    return overlay::Region{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                           value[3].get<double>()};
  }
  if (!value.is_object()) return std::nullopt;
  overlay::Region region;
  // Ties each key to its field; other keys in the object are ignored.
  for (auto [key, field] : {std::pair{"x", &region.x}, {"y", &region.y}, {"w", &region.w}, {"h", &region.h}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    *field = it->get<double>();
  }
  return region;
}

}  // namespace quillora::shell
