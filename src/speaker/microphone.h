// The microphone, for the user's own side of a call: a capture of an input
// device, resampled to 16 kHz by the same chain as the system audio (without
// the expander: the voice is near), handed to the transcription streams and,
// when a page asks, sent to it as "microphone-frame" events in the
// "audio-frame" format. A capture that stops delivering (the device went away)
// ends with "microphone-capture-error". The web view's own microphone stays
// off, since WebKitGTK's has no echo cancellation and drifts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace quillora::speaker {

inline constexpr std::string_view kMicrophoneFrameEvent = "microphone-frame";
inline constexpr std::string_view kMicrophoneErrorEvent = "microphone-capture-error";
inline constexpr std::string_view kMicrophoneCancelled = "Microphone start cancelled";

// Replaces a running microphone capture. Its frames go to the transcription streams and, with
// `frames`, to the window that started it as events (the dashboard's level meter). Fails with
// kMicrophoneUnavailable for an unknown device, kMicrophoneCancelled when a stop or newer start came first.
shell::Task<Result<void>> start_microphone_capture(shell::App& app, shell::CallingWindow caller,
                                                   std::optional<std::string> device_id, std::optional<bool> frames);
Result<void> stop_microphone_capture(shell::App& app);
bool microphone_running(shell::App& app);

}  // namespace quillora::speaker
