#include "overlay/capture_protection.h"

namespace quillora::overlay {

using shell::not_available;

Result<bool> get_content_protected() { return fail(not_available("get_content_protected")); }
Result<void> set_content_protected(shell::App&, bool) { return fail(not_available("set_content_protected")); }
Result<void> set_window_disguise(shell::App&, std::string) { return fail(not_available("set_window_disguise")); }
Result<shell::json> run_stealth_selftest(shell::App&) { return fail(not_available("run_stealth_selftest")); }
Result<void> open_screen_recording_settings() { return fail(not_available("open_screen_recording_settings")); }

}  // namespace quillora::overlay
