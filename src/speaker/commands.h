// System-audio capture: the capture session controller (start, stop, adoption
// of a start that outlived its deadline, the frame task and its reopen after a
// stall), the device lists, and the access probe.
//
// Lock order: CAPTURE_LIFECYCLE first, then AudioState::mutex; the latter is
// held for a few instructions only, never across an await. Every open and every
// drop of a stream runs on a blocking thread.
#pragma once

#include <string_view>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/command.h"
#include "speaker/input.h"

namespace quillora::speaker {

// Events this module sends to the interface (their payloads: app/event_table.cpp).
inline constexpr std::string_view kCaptureErrorEvent = "system-audio-capture-error";
inline constexpr std::string_view kAudioFrameEvent = "audio-frame";
inline constexpr std::string_view kCaptureDeviceChangedEvent = "capture-device-changed";
inline constexpr std::string_view kCaptureStartedEvent = "system-audio-capture-started";

struct CaptureTimings {
  std::chrono::milliseconds open_deadline{25000};
  std::chrono::milliseconds stall_limit{2000};  // also the back-off between reopens
  std::chrono::milliseconds reopen_limit{25000};
  std::chrono::milliseconds stop_settle{500};
  std::chrono::milliseconds device_list_limit{4000};
  std::chrono::milliseconds probe_limit{5500};
  std::chrono::milliseconds probe_first_sample{1500};
  std::chrono::seconds granted_lifetime{10};
  std::chrono::seconds other_lifetime{1};
};

// Application state: the input backend and the running frame task.
struct AudioState {
  explicit AudioState(std::shared_ptr<AudioInput> input, CaptureTimings timings = {})
      : input(std::move(input)), timings(timings) {}

  const std::shared_ptr<AudioInput> input;
  const CaptureTimings timings;
  std::mutex mutex;
  std::optional<shell::TaskHandle> frame_task;       // guarded by mutex; empty: no capture
  std::optional<shell::TaskHandle> microphone_task;  // guarded by mutex; empty: no microphone
  std::atomic<std::uint64_t> microphone_epoch{0};    // every start and stop moves it on
};

// Which start or stop wins: stop bumps the epoch; a start remembers the one it saw.
struct CaptureLifecycle {
  shell::Task<shell::AsyncMutex::Guard> lock() { return mutex.lock(); }
  std::optional<shell::AsyncMutex::Guard> try_lock() {
    if (!mutex.try_lock()) return std::nullopt;
    return shell::AsyncMutex::Guard(&mutex);
  }

  std::atomic<std::uint64_t> epoch{1};
  std::atomic<std::uint64_t> active_generation{0};    // epoch of the running frame task, 0: none
  std::atomic<std::uint64_t> pending_start_epoch{0};  // epoch of a start still opening in the background

 private:
  shell::AsyncMutex mutex;
};

inline CaptureLifecycle CAPTURE_LIFECYCLE;
// Whether the page wants the frames as "audio-frame" events (the transcription streams get them
// regardless). Cleared by stop and at the end of a capture.
inline std::atomic<bool> AUDIO_STREAMING{false};

enum class AudioAccess { Granted, Denied, Unknown };
std::string_view access_name(AudioAccess access);

// The last probe's answer and when it was made.
struct AccessProbe {
  shell::AsyncMutex mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, AudioAccess>> result;  // guarded by mutex
};
inline AccessProbe ACCESS_PROBE;
// From the start of a probe job until that job returns, even when nobody waits for it any more.
inline std::atomic<bool> PROBE_IN_FLIGHT{false};

// Whether a capture's frame task runs now (read by the update policy and the meeting watch).
bool capture_running(AudioState& state);

// The reason sent with "system-audio-capture-error": "timeout", "tcc" or "device".
std::string_view classify_capture_error(std::string_view message);

// Opens the capture on the calling (blocking) thread, with the error texts the interface receives.
Result<StreamPtr> open_capture_stream(AudioInput& input, const std::optional<std::string>& device_id);

shell::Task<Result<void>> start_system_audio_capture(shell::App& app, std::optional<std::string> device_id);
shell::Task<Result<void>> stop_system_audio_capture(shell::App& app);
Result<void> set_audio_streaming(bool enabled);

shell::Task<Result<std::vector<AudioDevice>>> get_input_devices(shell::App& app);
shell::Task<Result<std::vector<AudioDevice>>> get_output_devices(shell::App& app);

shell::Task<AudioAccess> probe_system_audio_access(shell::App& app);
shell::Task<bool> check_system_audio_access(shell::App& app);
shell::Task<std::string> check_system_audio_access_v2(shell::App& app);
shell::Task<Result<void>> request_system_audio_access();

}  // namespace quillora::speaker
