#include "speaker/commands.h"

namespace quillora::speaker {

bool capture_running(AudioState& state) {
  std::lock_guard lock(*state.session_lock);
  return state.capture_active;
}

using shell::not_available;

Result<bool> check_system_audio_access() { return fail(not_available("check_system_audio_access")); }
Result<std::string> check_system_audio_access_v2() { return fail(not_available("check_system_audio_access_v2")); }
Result<shell::json> get_input_devices() { return fail(not_available("get_input_devices")); }
Result<shell::json> get_output_devices() { return fail(not_available("get_output_devices")); }
Result<shell::json> request_system_audio_access(shell::App&) { return fail(not_available("request_system_audio_access")); }
Result<void> set_audio_streaming(bool) { return fail(not_available("set_audio_streaming")); }
Result<shell::json> start_system_audio_capture(shell::App&, std::optional<std::string>) {
  return fail(not_available("start_system_audio_capture"));
}
Result<shell::json> stop_system_audio_capture(shell::App&) { return fail(not_available("stop_system_audio_capture")); }

}  // namespace quillora::speaker
