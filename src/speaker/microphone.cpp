/*
 * Runs at most one current microphone capture per AudioState. A start opens the device on a
 * blocking thread, then spawns a task that polls samples, resamples them in chunks and passes
 * whole frames on. The epoch decides who is current: each start and stop raises it, and an open or
 * a task that finds a different value gives way silently or as cancelled. The task handle is read
 * and changed under the state's mutex.
 */
#include "speaker/microphone.h"

#include "base/log.h"
#include "speaker/commands.h"
#include "speaker/owned_stream.h"
#include "speaker/resample.h"
#include "speaker/transcription.h"
#include "speaker/watchdog.h"

namespace quillora::speaker {
namespace {

constexpr std::string_view kModule = "microphone";
// Input samples per resampler call, at the device rate: about 21 ms at 48 kHz.
constexpr std::size_t kChunkSamples = 1024;
// Frames go out with at least this many 16 kHz samples (about 15 a second): the echo check needs that
// much to compare, and a level meter no more often.
constexpr std::size_t kFrameSamples = 1024;
constexpr std::string_view kStopped = "The microphone stopped delivering audio";

Result<StreamPtr> open_microphone_stream(AudioInput& input, const std::optional<std::string>& device_id) {
  auto opened = input.open_microphone(device_id);
  if (opened) return std::move(*opened);
  const auto& [stage, text] = opened.error();
  base::log::error(kModule, "Microphone open failed: " + text);
  // Passed on without a prefix, so callers can compare the text with the constant.
  if (text == kMicrophoneUnavailable) return fail(text);
  return fail(
      (stage == OpenError::Stage::Access ? "Failed to access the microphone: " : "Failed to start the microphone: ") +
      text);
}

// Clears the running capture if it is still the one of this epoch.
bool finish(AudioState& state, std::uint64_t epoch) {
  // Called by the capture task itself, so the handle is dropped without an abort. A false result
  // means a stop or newer start took over, and the task then reports no error.
  std::lock_guard lock(state.mutex);
  if (state.microphone_epoch.load() != epoch) return false;
  state.microphone_task.reset();
  return true;
}

// Sends the samples on until the stream overflows or, once it delivered, stops delivering.
// Errors go to the window that started the capture; frames only with `window`.
shell::Task<void> microphone_frames(shell::App& app, StreamPtr opened, std::uint64_t epoch, std::string error_window,
                                    std::optional<std::string> window) {
  auto& state = app.state<AudioState>();
  {
    // The inner scope hands the stream to its teardown before finish() clears the handle and the
    // error event goes out.
    OwnedStream stream(app, std::move(opened));
    Resampler16k resampler(stream->sample_rate());
    std::vector<float> chunk;
    chunk.reserve(kChunkSamples);
    std::vector<float> frame;
    bool data_seen = false;  // an idle source may take seconds to deliver its first samples
    for (;;) {
      float sample;
      auto polled = stream->channel().poll(sample);
      if (polled == SampleChannel::Poll::Ended) break;
      if (polled == SampleChannel::Poll::Pending) {
        bool woken = co_await stream->channel().wait(state.timings.stall_limit);
        // Only a wait that times out with nothing ready, after earlier samples, counts as a stall.
        if (woken || stream->channel().ready() || !data_seen) continue;
        break;
      }
      data_seen = true;
      chunk.push_back(sample);
      if (chunk.size() < kChunkSamples) continue;
      auto resampled = resampler.process(chunk);
      chunk.clear();
      frame.insert(frame.end(), resampled.begin(), resampled.end());
      // At 48 kHz three chunks give 341, 342 and 341 samples, so the third completes a frame of
      // 1024, or 64 ms.
      if (frame.size() < kFrameSamples) continue;
      if (window) {
        if (auto encoded = encode_f32_b64(frame)) app.events().emit_to(*window, kMicrophoneFrameEvent, *encoded);
      }
      // The event is encoded first because this moves the samples out and leaves an empty frame to
      // refill.
      route_microphone_frame(app, std::exchange(frame, {}));
    }
  }
  if (finish(state, epoch)) {
    base::log::warning(kModule, std::string(kStopped));
    app.events().emit_to(error_window, kMicrophoneErrorEvent, json{{"message", kStopped}});
  }
}

void abort_running(AudioState& state) {
  std::lock_guard lock(state.mutex);
  if (state.microphone_task) state.microphone_task->abort();
  state.microphone_task.reset();
}

}  // namespace

shell::Task<Result<void>> start_microphone_capture(shell::App& app, shell::CallingWindow caller,
                                                   std::optional<std::string> device_id, std::optional<bool> frames) {
  auto& state = app.state<AudioState>();
  // Raised before the abort, so the old task can no longer pass for the current one in finish().
  auto epoch = ++state.microphone_epoch;
  abort_running(state);
  // The job has its own copies of the input pointer and the id, so it does not refer back to this
  // coroutine.
  auto job = [input = state.input, device_id] { return open_microphone_stream(*input, device_id); };
  auto limited =
      run_blocking_with_timeout(app.runtime(), "microphone start", state.timings.open_deadline, std::move(job));
  auto opened = co_await std::move(limited);
  if (!opened) co_return fail(opened.error());
  auto rate_hz = (*opened)->sample_rate();
  // Held from the epoch check until the handle is stored. A stop raises the epoch before it takes
  // this lock, so either the check sees it or its abort finds the new task. A task that ends at
  // once cannot clear the handle before it is stored.
  std::lock_guard lock(state.mutex);
  if (state.microphone_epoch.load() != epoch) {
    discard_stream(app, std::move(*opened));
    co_return fail(std::string(kMicrophoneCancelled));
  }
  base::log::info(kModule, "Microphone capture started at " + std::to_string(rate_hz) + " Hz");
  auto frame_window = frames.value_or(false) ? std::optional(caller.label) : std::nullopt;
  state.microphone_task =
      app.runtime().spawn(microphone_frames(app, std::move(*opened), epoch, caller.label, std::move(frame_window)));
  co_return Result<void>{};
}

Result<void> stop_microphone_capture(shell::App& app) {
  auto& state = app.state<AudioState>();
  // Raised even when nothing runs, which cancels a start that is still opening its device.
  ++state.microphone_epoch;
  abort_running(state);
  return {};
}

// False while a start is still opening the device, since the handle is stored only afterwards.
bool microphone_running(shell::App& app) {
  auto& state = app.state<AudioState>();
  std::lock_guard lock(state.mutex);
  return state.microphone_task.has_value();
}

}  // namespace quillora::speaker
