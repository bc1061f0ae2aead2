/*
 * Captures system audio, from opening the stream to handing on 16 kHz frames, and answers device
 * lists and access checks. A start opens the stream on a blocking thread under a deadline, then
 * spawns a frame task that polls samples, reopens a stalled device and marks the capture stopped
 * when it ends. The CAPTURE_LIFECYCLE lock puts starts, stops, late adoptions and endings in
 * order. A stop advances its epoch, by which a slow start sees it was overtaken; active_generation
 * holds the running capture's epoch, or 0. AudioState's task handle, under its own mutex, marks a
 * capture as running.
 */
#include "speaker/commands.h"

#include <algorithm>
#include <cctype>
#include <future>

#include "base/log.h"
#include "shell/services.h"
#include "speaker/owned_stream.h"
#include "speaker/resample.h"
#include "speaker/transcription.h"
#include "speaker/watchdog.h"

namespace quillora::speaker {
namespace {

constexpr std::string_view kModule = "speaker";
constexpr std::string_view kAlreadyRunning = "Capture already running";
constexpr std::string_view kStartTimedOut = "system audio capture start timed out";
constexpr std::size_t kChunkSamples = 1024;
constexpr std::uint32_t kMaxReopenAttempts = 3;

bool valid_rate(std::uint32_t rate_hz) { return rate_hz >= 8000 && rate_hz <= 96000; }

// The event matters as well as the returned error: a late start fails after its caller has had an
// answer, and then this is the interface's only news of it.
void emit_capture_error(shell::App& app, const std::string& message) {
  auto reason = classify_capture_error(message);
  base::log::error(kModule, "System audio capture start failed (" + std::string(reason) + "): " + message);
  app.events().emit(kCaptureErrorEvent, json{{"reason", reason}, {"message", message}});
}

// What the frame task hands on: a 16 kHz frame, or the rate after a reopen.
void emit_frame(shell::App& app, const std::vector<float>& samples) {
  if (auto encoded = encode_f32_b64(samples)) app.events().emit_to("main", kAudioFrameEvent, *encoded);
}

void emit_device_changed(shell::App& app, std::uint32_t rate_hz) {
  base::log::warning(kModule,
                     "System audio output device changed; capture reopened at " + std::to_string(rate_hz) + " Hz");
  app.events().emit(kCaptureDeviceChangedEvent, json{{"sampleRate", rate_hz}});
}

// The frame task's state.
struct FrameLoop {
  FrameLoop(shell::App& app, StreamPtr stream, std::uint32_t rate_hz, std::optional<std::string> device_id)
      : app(app), stream(app, std::move(stream)), resampler(rate_hz), device_id(std::move(device_id)) {
    // clear() keeps the capacity, so the buffer is filled again and again without allocating.
    buffer.reserve(kChunkSamples);
  }

  shell::App& app;
  OwnedStream stream;
  Resampler16k resampler;
  std::vector<float> buffer;
  std::uint32_t reopen_attempts = 0;
  bool data_seen = false;  // a sample arrived since the stream was (re)opened
  // Each reopen asks for the device the capture was started with.
  std::optional<std::string> device_id;
};

void take_sample(FrameLoop& loop, float sample) {
  // A sample proves that the stream works, so a later stall gets the full number of attempts
  // again.
  loop.reopen_attempts = 0;
  loop.data_seen = true;
  loop.buffer.push_back(sample);
  // Work is done in blocks of 1024 samples, about 21 ms at 48 kHz.
  if (loop.buffer.size() < kChunkSamples) return;
  // With no consumer the block is dropped, but samples are still taken, so the channel keeps
  // draining and a later consumer does not get old audio.
  if (AUDIO_STREAMING.load() || TRANSCRIPTION_ACTIVE.load()) {
    expand_low_level(loop.buffer);
    auto frame = loop.resampler.process(loop.buffer);
    // Checked again because transcription alone may have let the block through. The emit comes
    // before the routing, which moves the frame away.
    if (AUDIO_STREAMING.load()) emit_frame(loop.app, frame);
    route_system_frame(loop.app, std::move(frame));
  }
  loop.buffer.clear();
}

// After a stall: up to three fresh opens of the same device, 2 s apart. False: given up.
shell::Task<bool> reopen(FrameLoop& loop) {
  auto& state = loop.app.state<AudioState>();
  // Taken out of the loop so that the job can close the stalled stream on the blocking thread,
  // before it opens the device again.
  StreamPtr stalled = loop.stream.take();
  while (loop.reopen_attempts < kMaxReopenAttempts) {
    // Counted before the outcome is known, so timeouts and invalid rates use up attempts as well
    // as refused opens.
    ++loop.reopen_attempts;
    auto job = [input = state.input, stalled = std::move(stalled), device_id = loop.device_id]() mutable {
      stalled.reset();  // only the first attempt has one
      return open_capture_stream(*input, device_id);
    };
    auto attempt =
        run_blocking_with_timeout(loop.app.runtime(), "capture reopen", state.timings.reopen_limit, std::move(job));
    auto reopened = co_await std::move(attempt);
    if (!reopened) {
      base::log::error(kModule, "Capture reopen failed: " + reopened.error());
    } else if (auto rate_hz = (*reopened)->sample_rate(); !valid_rate(rate_hz)) {
      base::log::error(kModule, "Reopened capture has invalid sample rate: " + std::to_string(rate_hz));
      discard_stream(loop.app, std::move(*reopened));
    } else {
      loop.stream.replace(std::move(*reopened));
      // The rate may have changed, say from 48000 to 44100 Hz, so the resampler is rebuilt and the
      // half-filled block of old-rate samples is dropped.
      loop.resampler = Resampler16k(rate_hz);
      loop.buffer.clear();
      // The fresh stream has to deliver once before its silence can count as a stall.
      loop.data_seen = false;
      emit_device_changed(loop.app, rate_hz);
      co_return true;
    }
    // Follows the last failed attempt too, so giving up takes three waits as well as three opens.
    co_await shell::sleep_for(state.timings.stall_limit);
  }
  base::log::warning(
      kModule, "System audio capture stalled; giving up after " + std::to_string(loop.reopen_attempts) + " reopens");
  co_return false;
}

// Runs until the stream ends or the reopens give up.
shell::Task<void> run_frame_loop(FrameLoop& loop) {
  auto stall_limit = loop.app.state<AudioState>().timings.stall_limit;
  for (;;) {
    float sample;
    auto polled = loop.stream->channel().poll(sample);
    // Samples already queued are used up first; the wait below is reached only when the channel is
    // empty but not ended.
    if (polled == SampleChannel::Poll::Sample) {
      take_sample(loop, sample);
      continue;
    }
    if (polled == SampleChannel::Poll::Ended) co_return;  // overflow: not reopened
    bool woken = co_await loop.stream->channel().wait(stall_limit);
    // A sample may arrive just as the wait times out, so the channel is asked once more before the
    // device is called stalled.
    if (woken || loop.stream->channel().ready()) continue;
    if (!loop.data_seen) continue;  // a device that never delivers never counts as stalled
    bool reopened = co_await reopen(loop);
    if (!reopened) co_return;
  }
}

// Marks the capture stopped unless a stop or a newer start already did.
shell::Task<void> end_capture(shell::App& app, std::uint64_t generation) {
  auto guard = co_await CAPTURE_LIFECYCLE.lock();
  // A failed exchange overwrites its first argument, hence the copy. If generation 4 ends after a
  // stop and a restart as 5, the exchange fails and the new capture's handle and streaming flag
  // stay untouched.
  std::uint64_t expected = generation;
  if (generation == 0 || !CAPTURE_LIFECYCLE.active_generation.compare_exchange_strong(expected, 0)) co_return;
  base::log::warning(kModule, "System audio stream ended; capture marked stopped");
  auto& state = app.state<AudioState>();
  {
    std::lock_guard lock(state.mutex);
    // From here capture_running is false and a new start is accepted.
    state.frame_task.reset();
  }
  AUDIO_STREAMING = false;
}

shell::Task<void> frame_task(shell::App& app, StreamPtr stream, std::uint32_t rate_hz, std::uint64_t generation,
                             std::optional<std::string> device_id) {
  {
    // The inner block destroys the loop, and the stream it owns, before end_capture queues for the
    // lifecycle lock.
    FrameLoop loop(app, std::move(stream), rate_hz, std::move(device_id));
    co_await run_frame_loop(loop);
  }
  co_await end_capture(app, generation);
}

// Both callers hold the lifecycle lock, so no stop or ending can slip in between setting the
// generation and storing the handle. On a bad rate the stream is discarded and the caller reports
// the error.
Result<void> launch_capture(shell::App& app, StreamPtr stream, std::uint64_t generation,
                            const std::optional<std::string>& device_id) {
  auto rate_hz = stream->sample_rate();
  if (!valid_rate(rate_hz)) {
    base::log::error(kModule, "Invalid sample rate: " + std::to_string(rate_hz));
    discard_stream(app, std::move(stream));
    return fail("Invalid sample rate: " + std::to_string(rate_hz) + ". Expected 8000-96000 Hz");
  }
  // Set before the task is spawned: a task that ends at once must find its own generation in
  // end_capture, or the capture would stay marked as running.
  CAPTURE_LIFECYCLE.active_generation.store(generation, std::memory_order_release);
  auto task = frame_task(app, std::move(stream), rate_hz, generation, device_id);
  auto handle = app.runtime().spawn(std::move(task));
  auto& state = app.state<AudioState>();
  std::lock_guard lock(state.mutex);
  state.frame_task = std::move(handle);
  return {};
}

using OpenJob = BlockingJob<Result<StreamPtr>>;

// A start that outlived its deadline: take the stream if nothing changed meanwhile.
shell::Task<void> adopt_late_stream(shell::App& app, OpenJob open, std::uint64_t epoch,
                                    std::optional<std::string> device_id) {
  // Waited for without the lock, so a stop or a new start need not wait for a hanging open.
  auto outcome = co_await open.wait();
  auto guard = co_await CAPTURE_LIFECYCLE.lock();
  std::uint64_t mine = epoch;
  // Cleared only if it still names this start; a newer start that is also pending keeps its mark.
  CAPTURE_LIFECYCLE.pending_start_epoch.compare_exchange_strong(mine, 0);
  if (!outcome) {
    base::log::error(kModule, "Late capture start task failed: " + outcome.error());
    co_return;
  }
  // Two layers of failure: the outer one is the blocking job's, this inner one is the error from
  // opening the stream.
  if (!*outcome) {
    emit_capture_error(app, outcome->error());
    co_return;
  }
  // For example, a start at epoch 4 times out and a stop makes the epoch 5; the stream that then
  // arrives is closed rather than launched.
  if (capture_running(app.state<AudioState>()) || CAPTURE_LIFECYCLE.epoch.load() != epoch) {
    base::log::warning(kModule, "Late capture stream arrived after stop/restart; closing it");
    discard_stream(app, std::move(**outcome));
    co_return;
  }
  if (auto launched = launch_capture(app, std::move(**outcome), epoch, device_id); !launched) {
    emit_capture_error(app, launched.error());
    co_return;
  }
  base::log::warning(kModule, "Late capture stream adopted (CoreAudio was slow to start)");
  // The caller was told that the start timed out, so this event is what tells the interface that
  // the capture runs after all.
  app.events().emit(kCaptureStartedEvent, nullptr);
}

// Opens the stream under the start deadline; the lifecycle lock is held by the caller.
shell::Task<Result<void>> open_and_launch(shell::App& app, std::uint64_t epoch, std::optional<std::string> device_id) {
  auto& state = app.state<AudioState>();
  auto job = [input = state.input, device_id] { return open_capture_stream(*input, device_id); };
  // Passing the deadline does not end the job: the result then has no outcome, but carries the job
  // so that it can still be waited for.
  auto deadline = spawn_blocking_with_deadline(app.runtime(), state.timings.open_deadline, std::move(job));
  auto waited = co_await std::move(deadline);
  if (!waited.outcome) {
    // Set while the caller holds the lock, so the next start at this epoch is turned away instead
    // of opening a second stream beside the pending one.
    CAPTURE_LIFECYCLE.pending_start_epoch = epoch;
    auto adopt = adopt_late_stream(app, std::move(waited.job), epoch, device_id);
    app.runtime().spawn(std::move(adopt));
    emit_capture_error(app, std::string(kStartTimedOut));
    co_return fail(std::string(kStartTimedOut));
  }
  if (!*waited.outcome) {
    auto message = "CoreAudio worker failed: " + waited.outcome->error();
    emit_capture_error(app, message);
    co_return fail(message);
  }
  auto& opened = **waited.outcome;
  if (!opened) {
    emit_capture_error(app, opened.error());
    co_return fail(opened.error());
  }
  // A stop advances the epoch before it waits for the lock, so one that came during the open shows
  // here.
  if (CAPTURE_LIFECYCLE.epoch.load() != epoch) {
    base::log::warning(kModule, "Capture start cancelled by stop; closing the fresh stream");
    discard_stream(app, std::move(*opened));
    co_return fail("Capture start cancelled");
  }
  if (auto launched = launch_capture(app, std::move(*opened), epoch, device_id); !launched) {
    emit_capture_error(app, launched.error());
    co_return launched;
  }
  co_return Result<void>{};
}

// Waits on the runtime, from a blocking thread, for a first sample.
shell::Task<void> await_first_sample(SampleChannel& channel, std::chrono::milliseconds limit,
                                     std::promise<bool>& arrived) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A wait may return without a sample, so the time left is worked out anew each round; less than
  // a millisecond is cut to zero and ends the loop.
  while (!channel.ready()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    co_await channel.wait(left);
  }
  // Set after a timeout too, because run_probe blocks until it has a value. Asking the channel
  // again counts a sample that came at the last moment.
  arrived.set_value(channel.ready());
}

struct ProbeOutcome {
  std::optional<std::string> open_error;
  bool sample_arrived = false;
};

// Runs on a blocking thread; the wait for a sample runs on the runtime's executor.
ProbeOutcome run_probe(asio::io_context::executor_type executor, AudioInput& input,
                       std::chrono::milliseconds first_sample) {
  ProbeOutcome outcome;
  if (auto stream = open_capture_stream(input, std::nullopt); !stream) {
    outcome.open_error = stream.error();
  } else {
    std::promise<bool> arrived;
    auto wait = await_first_sample((*stream)->channel(), first_sample, arrived);
    asio::co_spawn(asio::make_strand(executor), std::move(wait), asio::detached);
    // The coroutine refers to the stream's channel and the local promise; blocking here keeps both
    // alive until it has set its answer.
    outcome.sample_arrived = arrived.get_future().get();
  }
  // Cleared by the probing thread itself, after its stream is closed, so the flag stays set for as
  // long as a probe hangs, even when its caller has given up.
  PROBE_IN_FLIGHT = false;
  return outcome;
}

// A granted answer has a lifetime of its own; denied and unknown share the other one. The steady
// clock keeps changes of the system time out of the age.
bool cache_fresh(const std::pair<std::chrono::steady_clock::time_point, AudioAccess>& cached,
                 const CaptureTimings& timings) {
  auto lifetime = cached.second == AudioAccess::Granted ? timings.granted_lifetime : timings.other_lifetime;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - cached.first);
  return elapsed < lifetime;
}

// The member pointer selects the input or the output list. The job captures by value, so it needs
// nothing from this coroutine's frame.
shell::Task<Result<std::vector<AudioDevice>>> list_devices(shell::App& app, std::string label, std::string failure,
                                                           Result<std::vector<AudioDevice>> (AudioInput::*list)()) {
  auto& state = app.state<AudioState>();
  auto job = [input = state.input, list, failure]() -> Result<std::vector<AudioDevice>> {
    auto devices = ((*input).*list)();
    if (devices) return devices;
    base::log::error(kModule, failure + devices.error());
    return fail(failure + devices.error());
  };
  auto limited =
      run_blocking_with_timeout(app.runtime(), std::move(label), state.timings.device_list_limit, std::move(job));
  auto devices = co_await std::move(limited);
  co_return devices;
}

}  // namespace

// The stored handle is the mark of a running capture: launch_capture sets it, a stop or
// end_capture removes it.
bool capture_running(AudioState& state) {
  std::lock_guard lock(state.mutex);
  return state.frame_task.has_value();
}

// Timeouts are matched first, so "permission request timed out" gives "timeout". "Access denied"
// gives "tcc", and a text with none of the words, such as an invalid sample rate, gives "device".
std::string_view classify_capture_error(std::string_view message) {
  std::string lower(message);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("timed out") != std::string::npos) return "timeout";
  for (std::string_view word : {"permission", "not permitted", "denied", "tcc", "privacy"}) {
    if (lower.find(word) != std::string::npos) return "tcc";
  }
  return "device";
}

// The input's own text is kept behind the prefix, since classify_capture_error looks for its words
// there.
Result<StreamPtr> open_capture_stream(AudioInput& input, const std::optional<std::string>& device_id) {
  auto opened = input.open(device_id);
  if (opened) return std::move(*opened);
  if (opened.error().stage == OpenError::Stage::Access) {
    base::log::error(kModule, "Failed to create speaker input: " + opened.error().text);
    return fail("Failed to access system audio: " + opened.error().text);
  }
  base::log::error(kModule, "Failed to start speaker stream: " + opened.error().text);
  return fail("Failed to start system audio capture: " + opened.error().text);
}

shell::Task<Result<void>> start_system_audio_capture(shell::App& app, std::optional<std::string> device_id) {
  // Held until the start has finished or timed out, so two starts cannot both find no capture
  // running.
  auto guard = co_await CAPTURE_LIFECYCLE.lock();
  if (capture_running(app.state<AudioState>())) {
    base::log::warning(kModule, "Capture already running");
    co_return fail(std::string(kAlreadyRunning));
  }
  std::uint64_t epoch = CAPTURE_LIFECYCLE.epoch.load();
  // A stop moves the epoch past the pending one, so after it a new start may open a stream
  // although the old open still hangs.
  if (CAPTURE_LIFECYCLE.pending_start_epoch.load() == epoch) {
    base::log::warning(kModule, "Capture start still pending in CoreAudio");
    co_return fail(std::string(kAlreadyRunning));  // the interface reads this as started
  }
  auto start = open_and_launch(app, epoch, std::move(device_id));
  auto started = co_await std::move(start);
  co_return started;
}

shell::Task<Result<void>> stop_system_audio_capture(shell::App& app) {
  // Before the lock: a start blocked in the server holds it, and must see the stop when it returns.
  CAPTURE_LIFECYCLE.epoch.fetch_add(1);
  auto guard = co_await CAPTURE_LIFECYCLE.lock();
  auto& state = app.state<AudioState>();
  {
    std::lock_guard lock(state.mutex);
    // Aborted and forgotten under the mutex, so capture_running does not report a task that is
    // being stopped.
    if (state.frame_task) state.frame_task->abort();
    state.frame_task.reset();
  }
  // With 0 stored, an end_capture still waiting for the lock finds that its generation no longer
  // matches and leaves the state alone.
  CAPTURE_LIFECYCLE.active_generation.store(0, std::memory_order_release);
  AUDIO_STREAMING = false;
  // The lifecycle lock is still held, so a start that follows at once also waits for this pause.
  co_await shell::sleep_for(state.timings.stop_settle);
  co_return Result<void>{};
}

// Switches the sending of frames, not the capture: the stream stays open and the frame task reads
// the flag for each full block.
Result<void> set_audio_streaming(bool enabled) {
  AUDIO_STREAMING = enabled;
  return {};
}

shell::Task<Result<std::vector<AudioDevice>>> get_input_devices(shell::App& app) {
  auto listed = list_devices(app, "input device list", "Failed to get input devices: ", &AudioInput::input_devices);
  auto devices = co_await std::move(listed);
  co_return devices;
}

shell::Task<Result<std::vector<AudioDevice>>> get_output_devices(shell::App& app) {
  auto listed = list_devices(app, "output device list", "Failed to get output devices: ", &AudioInput::output_devices);
  auto devices = co_await std::move(listed);
  co_return devices;
}

std::string_view access_name(AudioAccess access) {
  switch (access) {
    case AudioAccess::Granted:
      return "granted";
    case AudioAccess::Denied:
      return "denied";
    case AudioAccess::Unknown:
      return "unknown";
  }
  return "unknown";
}

shell::Task<AudioAccess> probe_system_audio_access(shell::App& app) {
  // A running capture already shows that access was given, so no second stream is opened to test
  // it.
  if (CAPTURE_LIFECYCLE.active_generation.load() != 0) co_return AudioAccess::Granted;
  auto& state = app.state<AudioState>();
  // Held to the end, so callers who arrive during a probe wait for it and can then use its cached
  // answer.
  auto probe_guard = co_await ACCESS_PROBE.mutex.lock();
  if (ACCESS_PROBE.result && cache_fresh(*ACCESS_PROBE.result, state.timings)) co_return ACCESS_PROBE.result->second;
  if (PROBE_IN_FLIGHT) {
    base::log::warning(kModule, "Previous access probe still stuck in CoreAudio; access unknown");
    // Returned without being cached, so the next call looks again; the same goes for a busy
    // lifecycle lock below.
    co_return AudioAccess::Unknown;
  }
  // A start, stop or adoption in progress: do not queue behind it.
  auto lifecycle_guard = CAPTURE_LIFECYCLE.try_lock();
  if (!lifecycle_guard) co_return AudioAccess::Unknown;

  // Both guards are held from here on, so a start has to wait until the probe is over or has run
  // out of time.
  PROBE_IN_FLIGHT = true;
  auto job = [executor = app.runtime().executor(), input = state.input,
              first_sample = state.timings.probe_first_sample] { return run_probe(executor, *input, first_sample); };
  auto limited =
      run_blocking_with_timeout(app.runtime(), "system audio access probe", state.timings.probe_limit, std::move(job));
  auto probed = co_await std::move(limited);
  // Stays Unknown when the probe timed out or when the stream opened but no sample came: silence
  // does not prove a refusal.
  auto access = AudioAccess::Unknown;
  if (probed && probed->open_error) {
    base::log::error(kModule, "System audio access check failed: " + *probed->open_error);
    access = AudioAccess::Denied;
  } else if (probed && probed->sample_arrived) {
    access = AudioAccess::Granted;
  }
  // Unknown is cached here as well, which keeps repeated checks from opening a stream each time.
  ACCESS_PROBE.result = {std::chrono::steady_clock::now(), access};
  co_return access;
}

shell::Task<bool> check_system_audio_access(shell::App& app) {
  auto access = co_await probe_system_audio_access(app);
  // Unknown counts as access; callers that must tell it from granted use the v2 check.
  co_return access != AudioAccess::Denied;
}

shell::Task<std::string> check_system_audio_access_v2(shell::App& app) {
  auto access = co_await probe_system_audio_access(app);
  co_return std::string(access_name(access));
}

shell::Task<Result<void>> request_system_audio_access() {
  {
    auto guard = co_await ACCESS_PROBE.mutex.lock();
    // Forgets the cached answer, so the next check tests anew what the user may have changed. The
    // block frees the lock before the settings program is started.
    ACCESS_PROBE.result.reset();
  }
  if (auto opened = shell::spawn_detached({"gnome-control-center", "sound"}); !opened) {
    auto message = "Failed to open system preferences: " + opened.error();
    base::log::error(kModule, message);
    co_return fail(message);
  }
  // Success means that the settings program was started, not that access was given.
  co_return Result<void>{};
}

}  // namespace quillora::speaker
