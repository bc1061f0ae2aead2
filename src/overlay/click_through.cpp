#include "overlay/click_through.h"

namespace quillora::overlay {

using shell::not_available;

Result<void> set_click_through_mode(shell::App&, std::string) { return fail(not_available("set_click_through_mode")); }
Result<void> set_interactive_regions(shell::App&, ClickThroughState&, std::vector<shell::JsonObject>) {
  return fail(not_available("set_interactive_regions"));
}
Result<void> start_overlay_drag(shell::App&, shell::CallingWindow) { return fail(not_available("start_overlay_drag")); }

}  // namespace quillora::overlay
