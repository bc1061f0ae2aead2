// An application on the simulated backends with a scripted system-audio input
// and short capture timings.
#pragma once

#include <cstring>
#include <future>

#include "base/base64.h"
#include "eventually.h"
#include "log_capture.h"
#include "run_task.h"
#include "sim_app.h"
#include "speaker/commands.h"
#include "speaker/input_sim.h"

namespace quillora::testing {

// Tests spell some of these values out: the log lines "exceeded 300ms" and "timed out after 150ms"
// come from open_deadline and device_list_limit, so a change here must be made there as well.
inline speaker::CaptureTimings fast_capture_timings() {
  return {.open_deadline = std::chrono::milliseconds(300),
          .stall_limit = std::chrono::milliseconds(150),
          .reopen_limit = std::chrono::milliseconds(500),
          .stop_settle = std::chrono::milliseconds(30),
          .device_list_limit = std::chrono::milliseconds(150),
          .probe_limit = std::chrono::milliseconds(300),
          .probe_first_sample = std::chrono::milliseconds(100)};
}

// An application whose system-audio input is the given backend.
class CaptureApp : public SimApp {
 protected:
  // AUDIO_STREAMING and ACCESS_PROBE are global to the process, so a value left by an earlier test
  // would leak into this one. The overlay is created here because frames() and named() read the
  // events of "main".
  CaptureApp(std::shared_ptr<speaker::AudioInput> input, speaker::CaptureTimings timings) {
    create_overlay();
    app.states().emplace<speaker::AudioState>(std::move(input), timings);
    speaker::AUDIO_STREAMING = false;
    speaker::ACCESS_PROBE.result.reset();
  }

  Result<void> start(std::optional<std::string> device_id = std::nullopt) {
    return run_task(runtime, speaker::start_system_audio_capture(app, std::move(device_id)));
  }
  // Runs the start on its own thread so that a test can act while the open is blocked. The future
  // waits for that thread in its destructor, so a gate holding the open must be opened before the
  // future goes out of scope.
  std::future<Result<void>> start_later() {
    return std::async(std::launch::async, [this] { return start(); });
  }
  Result<void> stop() { return run_task(runtime, speaker::stop_system_audio_capture(app)); }
  bool running() { return speaker::capture_running(app.state<speaker::AudioState>()); }

  // The samples of every frame event (by default "audio-frame") the overlay received.
  std::vector<std::vector<float>> frames(std::string_view event_name = "audio-frame") {
    std::vector<std::vector<float>> decoded;
    for (const auto& event : named(event_name)) {
      auto bytes = base::base64_decode(event.payload.get<std::string>());
      std::vector<float> samples(bytes->size() / sizeof(float));
      std::memcpy(samples.data(), bytes->data(), bytes->size());
      decoded.push_back(std::move(samples));
    }
    return decoded;
  }

  // Nothing is used up by reading: tests poll the size and then fetch the same events again, so a
  // count is the total since the application was created, not what is new.
  std::vector<Event> named(std::string_view name) {
    std::vector<Event> found;
    for (auto& event : events("main")) {
      if (event.name == name) found.push_back(std::move(event));
    }
    return found;
  }

  LogCapture logs;
};

// On the scripted input with short timings; leaves no capture, late open or
// probe behind for the next test.
class AudioApp : public CaptureApp {
 protected:
  AudioApp() : AudioApp(std::make_shared<speaker::SimAudioInput>()) {}

  ~AudioApp() override {
    // The gates open first, because a blocked open or list call would keep the stop and the wait
    // below from finishing. The lifecycle and probe flags are global, so they must be back at rest
    // before the next test begins.
    for (auto& gate : gates_) gate->open();
    input->hold_lists(nullptr);
    EXPECT_TRUE(stop());
    EXPECT_TRUE(eventually([&] {
      return input->live() == 0 && speaker::CAPTURE_LIFECYCLE.pending_start_epoch == 0 && !speaker::PROBE_IN_FLIGHT;
    }));
    EXPECT_EQ(speaker::CAPTURE_LIFECYCLE.active_generation, 0u);
  }

  // The fixture keeps a copy of the pointer, so its destructor can open the gate even when a
  // failed assertion ended the test early.
  std::shared_ptr<speaker::Gate> gate() { return gates_.emplace_back(std::make_shared<speaker::Gate>()); }

  // Streams are numbered in the order they opened: after one reopen, 0 is the old stream and 1 the
  // new one. The count is in samples at that stream's own rate.
  void feed(std::size_t stream, std::size_t count, float value = 0.25f) {
    input->channel(stream)->push(std::vector<float>(count, value));
  }

  const std::shared_ptr<speaker::SimAudioInput> input;

 private:
  // The base is initialized before the member, so it gets its copy of the pointer before sim is
  // moved from.
  explicit AudioApp(std::shared_ptr<speaker::SimAudioInput> sim)
      : CaptureApp(sim, fast_capture_timings()), input(std::move(sim)) {}

  std::vector<std::shared_ptr<speaker::Gate>> gates_;
};

}  // namespace quillora::testing
