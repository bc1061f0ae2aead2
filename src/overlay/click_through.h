// Click-through of the overlay, its interactive regions, and dragging it.
#pragma once

#include <mutex>
#include <vector>

#include "shell/command.h"

namespace quillora::overlay {

struct ClickThroughState {
  std::mutex mutex;
  bool native_mode = false;
  std::vector<shell::JsonObject> regions;
};

struct DragState {
  std::mutex mutex;
  bool dragging = false;
};

Result<void> set_click_through_mode(shell::App& app, std::string mode);
Result<void> set_interactive_regions(shell::App& app, ClickThroughState& state, std::vector<shell::JsonObject> regions);
Result<void> start_overlay_drag(shell::App& app, shell::CallingWindow window);

}  // namespace quillora::overlay
