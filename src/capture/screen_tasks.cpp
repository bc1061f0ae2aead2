#include "capture/screen_tasks.h"

namespace quillora::capture {

using shell::not_available;

Result<void> close_overlay_window(shell::App&) { return fail(not_available("close_overlay_window")); }
Result<shell::json> finish_screen_task(shell::App&, std::optional<shell::JsonObject>, std::uint32_t, std::string,
                                       std::string, std::optional<bool>) {
  return fail(not_available("finish_screen_task"));
}
Result<shell::json> repeat_screen_task(shell::App&, std::optional<bool>) { return fail(not_available("repeat_screen_task")); }
Result<void> start_screen_task(shell::App&) { return fail(not_available("start_screen_task")); }

}  // namespace quillora::capture
