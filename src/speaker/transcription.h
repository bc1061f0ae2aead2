// The call's live transcription on the native side: the capture's frames go
// straight to the service's transcription sockets, one stream per channel
// ("interviewer": the call, or the microphone when the user chose it as the
// call's source; "candidate": the user's microphone beside the call). What the
// page used to do to those frames happens here: silence while paused, silence
// for gaps in the capture, the microphone's echo of the call replaced by
// silence, the quiet notice and the check that the microphone delivers.
//
// Main thread only; the capture tasks hand their frames over with
// route_system_frame / route_microphone_frame from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"
#include "shell/url.h"
#include "speaker/echo_filter.h"
#include "speaker/transcription_stream.h"

namespace quillora::speaker {

inline constexpr std::string_view kTranscriptionStreamEvent = "transcription-stream";

struct TranscriptionTimings {
  std::chrono::milliseconds tick{100};
  std::chrono::milliseconds idle_gap{200};       // a capture this long without frames is filled with silence
  std::chrono::milliseconds max_fill{1000};      // of at most this much
  std::chrono::milliseconds quiet_after{15000};  // no signal this long: the call is quiet
  std::chrono::milliseconds microphone_silent{8000};
  StreamTimings stream = {};
};

// Whether a stream runs, so that the capture tasks hand their frames over only then.
inline std::atomic<bool> TRANSCRIPTION_ACTIVE{false};

class Transcription {
 public:
  // Sends one "transcription-stream" payload to the window with this label.
  using Emit = std::function<void(const std::string& window, json payload)>;

  // Sockets open only to what the HTTP client may reach (ws:// and wss:// read as http:// and https://).
  Transcription(std::shared_ptr<StreamBackend> backend, shell::HttpScope scope, Emit emit,
                TranscriptionTimings timings = {});
  ~Transcription();

  Result<void> start(std::string_view channel, std::string_view source, bool wait_for_audio, std::uint64_t run,
                     std::string window);
  Result<void> connect(std::string_view channel, std::uint64_t connection, const std::string& url);
  Result<void> refuse(std::string_view channel, std::uint64_t connection, const std::string& message,
                      bool update_required);
  Result<void> stop(std::string_view channel, bool send_end);
  void set_paused(bool paused);

  void system_frame(std::span<const float> samples);
  // At least 1,024 samples: the echo check needs that much signal to compare.
  void microphone_frame(std::span<const float> samples);

 private:
  struct Channel {
    std::string window;
    StreamSource source = StreamSource::System;
    std::unique_ptr<TranscriptionStream> stream;
  };

  Result<Channel*> find(std::string_view name);
  void candidate_ready();
  void interviewer_frame(std::span<const float> samples);
  void tick();
  void schedule_tick();
  void set_quiet(bool quiet);
  void update_active();

  std::shared_ptr<StreamBackend> backend_;
  shell::HttpScope scope_;
  Emit emit_;
  TranscriptionTimings timings_;
  Channel interviewer_;
  Channel candidate_;
  bool paused_ = false;
  AudioEchoFilter echo_;
  // The interviewer's capture, for the silence that fills its gaps; empty until its first frame.
  std::optional<std::chrono::steady_clock::time_point> last_capture_frame_at_;
  std::optional<std::chrono::steady_clock::time_point> last_microphone_frame_at_;
  std::optional<std::chrono::steady_clock::time_point> last_signal_at_;
  bool quiet_ = false;
  std::optional<std::uint64_t> tick_timer_;
};

// From the capture tasks, any thread: the frame goes to the streams when one runs.
void route_system_frame(shell::App& app, std::vector<float> samples);
void route_microphone_frame(shell::App& app, std::vector<float> samples);

Result<void> transcription_stream_start(Transcription& transcription, shell::CallingWindow caller, std::string channel,
                                        std::string source, bool wait_for_audio, std::uint64_t run);
Result<void> transcription_stream_connect(Transcription& transcription, std::string channel, std::uint64_t connection,
                                          std::string url);
Result<void> transcription_stream_refuse(Transcription& transcription, std::string channel, std::uint64_t connection,
                                         std::string message, bool update_required);
Result<void> transcription_stream_stop(Transcription& transcription, std::string channel, bool send_end);
Result<void> transcription_set_paused(Transcription& transcription, bool paused);

}  // namespace quillora::speaker
