/*
 * Keeps one channel's audio flowing to the service across dropped connections. Asking for a
 * connection and opening it are separate steps: connect() emits a numbered request, and
 * connect_to() or refuse() answers it. Frames go straight out while the socket is open; while a
 * connection is pending they wait in a time-limited buffer, which is sent first once it opens. A
 * lost socket leads to a delayed retry, a wait for audio or a final failure, depending on the last
 * audio error and on how long connections have been failing.
 */
#include "speaker/transcription_stream.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quillora::speaker {
namespace {

constexpr std::string_view kEndOfSession = R"({"type":"end","sessionEnded":true})";

std::string_view state_name(int state) {
  // Indexed by the numeric value of State, so the order must match that enum.
  static constexpr std::string_view kNames[] = {"closed",       "connecting",    "open",
                                                "reconnecting", "waiting_audio", "failed"};
  return kNames[state];
}

std::string string_field(const json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::function<double()> default_random() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

std::chrono::milliseconds backoff_delay(const StreamTimings& timings, std::size_t attempt, double random) {
  // Attempts past the table stay at its last entry. With the defaults, attempt 2 and random 0.75
  // give 1000 + 1000 * 0.2 * 0.5 = 1100 ms; attempt 7 gives between 3200 and 4800 ms.
  auto base = timings.backoff[std::min(attempt, timings.backoff.size() - 1)].count();
  auto jitter = static_cast<double>(base) * timings.backoff_jitter * (2 * random - 1);
  return std::chrono::milliseconds(std::max<long long>(0, std::llround(static_cast<double>(base) + jitter)));
}

TranscriptionStream::TranscriptionStream(Options options) : options_(std::move(options)) {
  if (!options_.random) options_.random = default_random();
}

TranscriptionStream::~TranscriptionStream() {
  cancel_timer(stable_timer_);
  cancel_timer(reconnect_timer_);
  cancel_timer(retire_timer_);
}

void TranscriptionStream::start(StreamSource source, bool wait_for_audio, std::uint64_t run) {
  teardown();
  // Reported before run_ changes, so the end of the old run still carries its own number.
  set_state(State::Closed);
  run_ = run;
  source_ = source;
  attempt_ = 0;
  failing_since_.reset();
  frames_received_ = false;
  armed_ = wait_for_audio;
  if (armed_) return;
  set_state(State::Connecting);
  connect();
}

void TranscriptionStream::stop(bool send_end) {
  // Must come before teardown(), which takes the socket away.
  if (send_end && socket_ && state_ == State::Open && options_.channel == "interviewer") {
    socket_->send_text(std::string(kEndOfSession));
  }
  armed_ = false;
  teardown();
  set_state(State::Closed);
}

void TranscriptionStream::frame(std::span<const float> samples) {
  if (samples.empty() || state_ == State::Failed) return;
  if (state_ == State::Closed) {
    if (!armed_) return;
    armed_ = false;
    set_state(State::Connecting);
    // No return here: the frame that woke the stream goes on into the buffer and is sent once the
    // socket opens.
    connect();
  }
  frames_received_ = true;
  if (state_ == State::Open) {
    socket_->send_binary(samples);
    return;
  }
  buffer_.push_back({{samples.begin(), samples.end()}, options_.backend.now()});
  drop_stale_frames();
  // The capture is back after a stall: this frame is the first one the new connection sends.
  if (state_ == State::WaitingAudio) {
    set_state(State::Connecting);
    connect();
  }
}

void TranscriptionStream::give_up(std::string_view reason) { fail({{"reason", reason}}); }

void TranscriptionStream::connect() {
  // The new number makes answers and callbacks of earlier connections stale before the page is
  // asked.
  ++connection_;
  audio_problem_ = AudioProblem::None;
  emit({{"kind", "connect"}, {"connection", connection_}});
}

void TranscriptionStream::connect_to(std::uint64_t connection, const std::string& url) {
  // Ignores an answer with an old number, a second one while a socket exists, and one that comes
  // in a state that expects none. A retry keeps the state Reconnecting, so that state is accepted
  // too.
  if (connection != connection_ || socket_ || (state_ != State::Connecting && state_ != State::Reconnecting)) return;
  auto current = [this, connection] { return connection == connection_; };
  socket_ = options_.backend.open(url, {.on_open =
                                            [this, current] {
                                              if (current()) opened();
                                            },
                                        .on_text =
                                            [this, current](std::string text) {
                                              if (current()) received(text);
                                            },
                                        .on_closed =
                                            [this, current] {
                                              if (current()) dropped();
                                            }});
}

void TranscriptionStream::refuse(std::uint64_t connection, const std::string& message, bool update_required) {
  if (connection != connection_ || socket_ || (state_ != State::Connecting && state_ != State::Reconnecting)) return;
  if (update_required) {
    fail({{"reason", "update_required"}, {"message", message}});
  } else {
    // A page that couldn't prepare a connection counts as a failed attempt and goes through the
    // same backoff.
    dropped();
  }
}

void TranscriptionStream::opened() {
  set_state(State::Open);
  // Opening alone doesn't reset the backoff: a connection that drops before this timer or a first
  // message still counts towards giving up.
  stable_timer_ = options_.backend.after(options_.timings.stable_after, [this] {
    stable_timer_.reset();
    mark_stable();
  });
  // Age is checked again because frames may have aged since the last one arrived. The rest goes
  // out in arrival order, ahead of new frames.
  drop_stale_frames();
  for (const auto& frame : buffer_) socket_->send_binary(frame.samples);
  buffer_.clear();
  if (audio_lost_) {
    audio_lost_ = false;
    emit({{"kind", "gap"}});
  }
}

void TranscriptionStream::received(const std::string& text) {
  // Any text counts as proof of a working connection, even an error or one that doesn't parse.
  mark_stable();
  auto message = base::parse_json(text);
  if (!message || !message->is_object()) return;
  if (message->contains("error")) {
    errored(*message, text);
    return;
  }
  if (auto ready = message->find("ready"); ready != message->end() && *ready == true) options_.on_ready();
  emit({{"kind", "message"}, {"connection", connection_}, {"text", text}});
}

// Errors that end the stream or stop its audio stay here; the others reach the page while the stream is open.
void TranscriptionStream::errored(const json& message, const std::string& text) {
  auto error = string_field(message, "error");
  auto code = string_field(message, "code");
  if (code == "client_update_required" || error == "client_update_required") {
    json failure{{"reason", "update_required"}, {"message", error}};
    if (auto min_version = string_field(message, "minVersion"); !min_version.empty()) {
      failure["minVersion"] = min_version;
    }
    fail(std::move(failure));
  } else if (error.find("stt_unavailable") != std::string::npos) {
    fail({{"reason", "stt_unavailable"}, {"message", error}});
  } else if (error.find("audio_stalled") != std::string::npos) {
    // Only noted here: dropped() acts on it when the socket closes, and waits or fails instead of
    // retrying.
    audio_problem_ = AudioProblem::Stalled;
  } else if (error.find("no_audio") != std::string::npos) {
    audio_problem_ = AudioProblem::NoAudio;
  } else if (state_ == State::Open) {
    emit({{"kind", "message"}, {"connection", connection_}, {"text", text}});
  }
}

void TranscriptionStream::mark_stable() {
  cancel_timer(stable_timer_);
  attempt_ = 0;
  failing_since_.reset();
}

void TranscriptionStream::dropped() {
  retire_socket();
  cancel_timer(stable_timer_);
  if (audio_problem_ != AudioProblem::None) {
    audio_stopped();
  } else {
    reconnect_or_give_up();
  }
}

void TranscriptionStream::audio_stopped() {
  // A stalled capture may come back (a device switch, a sleeping machine): wait for its next frame.
  if (audio_problem_ == AudioProblem::Stalled && source_ == StreamSource::System && frames_received_) {
    set_state(State::WaitingAudio);
  } else {
    fail({{"reason", audio_problem_ == AudioProblem::Stalled ? "audio_stalled" : "no_audio"}});
  }
}

void TranscriptionStream::reconnect_or_give_up() {
  auto now = options_.backend.now();
  // The clock starts at the first failure and runs until mark_stable() or start() clears it. With
  // the defaults, a failure at 0 s is followed by retries, and the first failure at or after 60 s
  // ends the stream.
  if (!failing_since_) failing_since_ = now;
  if (now - *failing_since_ >= options_.timings.give_up_after) {
    fail({{"reason", "gave_up"}});
    return;
  }
  set_state(State::Reconnecting);
  // The count goes up after use, so the first retry waits about 250 ms, from 200 to 300 with the
  // jitter.
  auto delay = backoff_delay(options_.timings, attempt_++, options_.random());
  reconnect_timer_ = options_.backend.after(delay, [this] {
    reconnect_timer_.reset();
    connect();
  });
}

void TranscriptionStream::fail(json failure) {
  teardown();
  set_state(State::Failed);
  failure["kind"] = "failed";
  emit(std::move(failure));
}

void TranscriptionStream::teardown() {
  ++connection_;  // whatever the old connection still reports is ignored
  cancel_timer(stable_timer_);
  cancel_timer(reconnect_timer_);
  retire_socket();
  buffer_.clear();
  audio_lost_ = false;
}

// A socket may be dropped from inside one of its own callbacks: it is destroyed once that has returned.
void TranscriptionStream::retire_socket() {
  if (!socket_) return;
  retired_.push_back(std::move(socket_));
  // One pending timer destroys every socket retired before it fires.
  if (retire_timer_) return;
  retire_timer_ = options_.backend.after(std::chrono::milliseconds(0), [this] {
    retire_timer_.reset();
    retired_.clear();
  });
}

void TranscriptionStream::drop_stale_frames() {
  auto oldest = options_.backend.now() - options_.timings.buffer_keep;
  // Frames are in arrival order, so all before the first fresh one go. If none is fresh, the whole
  // buffer goes; an empty buffer counts as no loss.
  auto kept = std::ranges::find_if(buffer_, [oldest](const Buffered& frame) { return frame.at >= oldest; });
  if (kept == buffer_.begin()) return;
  buffer_.erase(buffer_.begin(), kept);
  audio_lost_ = true;
}

void TranscriptionStream::set_state(State state) {
  if (state == state_) return;
  state_ = state;
  emit({{"kind", "state"}, {"state", state_name(static_cast<int>(state))}});
}

void TranscriptionStream::cancel_timer(std::optional<std::uint64_t>& timer) {
  // Timer callbacks clear their id first, so an id that is set belongs to a pending timer.
  if (timer) options_.backend.cancel(*timer);
  timer.reset();
}

void TranscriptionStream::emit(json payload) {
  payload["channel"] = options_.channel;
  payload["run"] = run_;
  options_.emit(std::move(payload));
}

}  // namespace quillora::speaker
