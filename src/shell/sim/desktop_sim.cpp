/*
 * Feeds a test's pointer moves, button releases and screen pixels to code written against the
 * desktop interface. Pointer state is updated before the registered monitors are told.
 */
#include "shell/sim/desktop_sim.h"

namespace quillora::shell::sim {

Result<PointerMonitorId> SimDesktop::add_pointer_monitor(unsigned events, PointerHandler handler) {
  QUILLORA_TRY(take("add_pointer_monitor"));
  return pointer_monitors_.add(events, std::move(handler));
}

Result<base::RgbaImage> SimDesktop::capture_screen(PhysicalPosition origin, PhysicalSize size) const {
  QUILLORA_TRY(take("capture_screen"));
  if (!screen_) return fail("no screen");
  return screen_(origin, size);
}

// With the left button held, one move dispatches Moved and then LeftDragged.
void SimDesktop::move_pointer(LogicalPoint to) {
  pointer_ = to;
  pointer_monitors_.dispatch(PointerEvent::Moved);
  if (left_down_) pointer_monitors_.dispatch(PointerEvent::LeftDragged);
}

// LeftUp is dispatched even when no press came before.
void SimDesktop::release_left() {
  left_down_ = false;
  pointer_monitors_.dispatch(PointerEvent::LeftUp);
}

}  // namespace quillora::shell::sim
