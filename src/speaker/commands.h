// System audio capture commands: devices, access, and the capture session.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.h"

namespace quillora::speaker {

// Shared (reference-counted) lock around the running capture session; the
// session itself comes with the capture controller.
struct AudioState {
  std::shared_ptr<std::mutex> session_lock = std::make_shared<std::mutex>();
  bool capture_active = false;  // guarded by session_lock; set by the capture controller
};

// Whether system-audio capture runs now (read by the update policy).
bool capture_running(AudioState& state);

Result<bool> check_system_audio_access();
Result<std::string> check_system_audio_access_v2();
Result<shell::json> get_input_devices();
Result<shell::json> get_output_devices();
Result<shell::json> request_system_audio_access(shell::App& app);
Result<void> set_audio_streaming(bool enabled);
Result<shell::json> start_system_audio_capture(shell::App& app, std::optional<std::string> device_id);
Result<shell::json> stop_system_audio_capture(shell::App& app);

}  // namespace quillora::speaker
