// One channel's transcription stream to the service, fed by the native capture:
// it sends the 16 kHz frames on the service's socket, keeps the last 5 s while
// connecting, reconnects with backoff, waits for the capture after an
// "audio_stalled", and gives up after a minute of failing connections. The page
// only prepares each connection (token and URL, answering a "connect" request)
// and receives the stream's state and the service's messages as
// "transcription-stream" events.
//
// Main thread only (the socket is the main context's); frames reach it there.
// Every connection has a number that grows with each attempt; callbacks and
// answers of an older one are ignored.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quillora::speaker {

// A connected WebSocket; destroying it closes it without reporting.
class StreamSocket {
 public:
  virtual ~StreamSocket() = default;
  virtual void send_binary(std::span<const float> samples) = 0;
  virtual void send_text(const std::string& text) = 0;
};

struct SocketHandlers {
  std::function<void()> on_open;
  std::function<void(std::string)> on_text;
  // The connection failed or ended; not called after the socket is destroyed.
  std::function<void()> on_closed;
};

// What the stream needs of its thread: sockets, a clock and timers.
class StreamBackend {
 public:
  virtual ~StreamBackend() = default;
  virtual std::unique_ptr<StreamSocket> open(const std::string& url, SocketHandlers handlers) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Calls `fire` once after `delay`; cancel() with the returned id before then prevents it.
  virtual std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel(std::uint64_t timer) = 0;
};

struct StreamTimings {
  std::array<std::chrono::milliseconds, 5> backoff{std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                   std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                   std::chrono::milliseconds(4000)};
  double backoff_jitter = 0.2;
  std::chrono::milliseconds stable_after{4000};
  std::chrono::milliseconds buffer_keep{5000};
  std::chrono::milliseconds give_up_after{60000};
};

enum class StreamSource { System, Microphone };

// The wait before reconnect number `attempt` (from 0): 250 ms doubling to 4 s, varied by the jitter;
// `random` is uniform in [0, 1).
std::chrono::milliseconds backoff_delay(const StreamTimings& timings, std::size_t attempt, double random);

class TranscriptionStream {
 public:
  struct Options {
    std::string channel;  // "interviewer" or "candidate"
    StreamBackend& backend;
    // Receives every "transcription-stream" payload of this channel.
    std::function<void(json)> emit;
    // The service said it is ready on the current connection.
    std::function<void()> on_ready = [] {};
    std::function<double()> random;
    StreamTimings timings = {};
  };

  explicit TranscriptionStream(Options options);
  ~TranscriptionStream();
  TranscriptionStream(const TranscriptionStream&) = delete;
  TranscriptionStream& operator=(const TranscriptionStream&) = delete;

  // Starts afresh (a running stream is dropped without an end). With wait_for_audio the stream
  // stays closed until its first frame. Every event of this run carries `run`, the page's own
  // number for it, so that a page never takes a late event of an earlier run for one of this.
  void start(StreamSource source, bool wait_for_audio, std::uint64_t run);
  void stop(bool send_end);
  // The page's answers to a "connect" request.
  void connect_to(std::uint64_t connection, const std::string& url);
  void refuse(std::uint64_t connection, const std::string& message, bool update_required);

  void frame(std::span<const float> samples);
  // Ends the stream with a failure of the caller's (the microphone stopped delivering...).
  void give_up(std::string_view reason);
  bool active() const { return armed_ || (state_ != State::Closed && state_ != State::Failed); }
  std::uint64_t run() const { return run_; }

 private:
  enum class State { Closed, Connecting, Open, Reconnecting, WaitingAudio, Failed };
  enum class AudioProblem { None, Stalled, NoAudio };
  struct Buffered {
    std::vector<float> samples;
    std::chrono::steady_clock::time_point at;
  };

  void connect();
  void opened();
  void received(const std::string& text);
  void errored(const json& message, const std::string& text);
  void mark_stable();
  void dropped();
  void audio_stopped();
  void reconnect_or_give_up();
  void fail(json failure);
  void teardown();
  void retire_socket();
  void drop_stale_frames();
  void set_state(State state);
  void cancel_timer(std::optional<std::uint64_t>& timer);
  void emit(json payload);

  Options options_;
  State state_ = State::Closed;
  StreamSource source_ = StreamSource::System;
  bool armed_ = false;  // closed, waiting for the first frame to connect
  std::uint64_t run_ = 0;
  std::uint64_t connection_ = 0;
  std::unique_ptr<StreamSocket> socket_;
  // Dropped sockets, destroyed once the callback that dropped them has returned.
  std::vector<std::unique_ptr<StreamSocket>> retired_;
  std::optional<std::uint64_t> retire_timer_;
  std::deque<Buffered> buffer_;
  bool audio_lost_ = false;
  bool frames_received_ = false;
  AudioProblem audio_problem_ = AudioProblem::None;
  std::size_t attempt_ = 0;
  std::optional<std::chrono::steady_clock::time_point> failing_since_;
  std::optional<std::uint64_t> stable_timer_;
  std::optional<std::uint64_t> reconnect_timer_;
};

}  // namespace quillora::speaker
