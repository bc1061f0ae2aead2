// Click-through of the overlay, its interactive regions, and dragging it.
// The interface reports where its visible pieces are; while the "native" mode is
// on, the overlay takes clicks only with the pointer over one of them. Main thread.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "shell/command.h"

namespace quillora::overlay {

// A rectangle of the overlay's content that takes clicks, in logical points from
// the content's top-left corner.
struct Region {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// Each part has its own lock; the evaluation holds at most one at a time.
struct ClickThroughState {
  std::mutex monitor_mutex;
  std::optional<shell::PointerMonitorId> monitor;  // the pointer-motion monitor while installed
  std::mutex native_mutex;
  bool native = false;
  std::mutex last_ignore_mutex;
  std::optional<bool> last_ignore;  // what was last applied to the overlay; none = unknown
  std::mutex regions_mutex;
  std::vector<Region> regions;
};

struct DragState {
  std::mutex mutex;
  std::optional<shell::PointerMonitorId> monitor;  // installed at the first drag, kept
  std::string window;
  shell::LogicalPoint start_mouse;
  shell::LogicalPoint start_origin;
  bool active = false;
};

// Whether the pointer (in overlay coordinates) is over a region; edges count as inside.
bool inside_any(const std::vector<Region>& regions, shell::LogicalPoint point);
// Applies the wanted ignore-mouse state to the overlay if the pointer warrants a change.
void evaluate_cursor(shell::App& app);

Result<void> set_click_through_mode(shell::App& app, std::string mode);
Result<void> set_interactive_regions(shell::App& app, ClickThroughState& state, std::vector<Region> regions);
Result<void> start_overlay_drag(shell::App& app, shell::CallingWindow window);

}  // namespace quillora::overlay

namespace quillora::shell {

// A region is sent as {"x", "y", "w", "h"} (all required) or as [x, y, w, h].
template <>
struct ArgType<overlay::Region> {
  static constexpr std::string_view name = "a region ({x, y, w, h} or [x, y, w, h])";
  static constexpr std::string_view ts =
      "{ x: number; y: number; w: number; h: number } | [number, number, number, number]";
  static std::optional<overlay::Region> decode(const json& value);
};

}  // namespace quillora::shell
