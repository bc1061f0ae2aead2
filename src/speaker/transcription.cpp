/*
 * Turns the call's and the microphone's audio into two transcription streams, interviewer and
 * candidate, and decides what each one hears. A frame may arrive on any thread, is skipped when no
 * stream runs, and is otherwise queued for the main thread, where it goes on unchanged or as
 * silence of the same length. A repeating tick fills capture gaps, gives up on a microphone that
 * stopped delivering and notices streams that ended by themselves. The commands at the end drive
 * the same object: start a channel first, then answer its connection requests.
 */
#include "speaker/transcription.h"

#include <algorithm>
#include <cmath>

namespace quillora::speaker {
namespace {

constexpr std::string_view kInterviewer = "interviewer";
constexpr std::string_view kCandidate = "candidate";
constexpr double kSamplesPerMs = 16.0;
constexpr float kSignalThreshold = 0.000001f;

bool has_signal(std::span<const float> samples) {
  return std::ranges::any_of(samples, [](float sample) { return std::fabs(sample) > kSignalThreshold; });
}

// At 16 samples per millisecond a 200 ms gap becomes 3,200 zero samples; a zero duration gives an
// empty vector.
std::vector<float> silence_for(std::chrono::milliseconds duration) {
  return std::vector<float>(
      static_cast<std::size_t>(std::floor(kSamplesPerMs * static_cast<double>(duration.count()))));
}

}  // namespace

Transcription::Transcription(std::shared_ptr<StreamBackend> backend, shell::HttpScope scope, Emit emit,
                             TranscriptionTimings timings)
    : backend_(std::move(backend)), scope_(std::move(scope)), emit_(std::move(emit)), timings_(std::move(timings)) {
  // The callbacks refer to this object and its channel, so neither may move while a stream lives.
  // The window is read when an event is sent, so a later start() can point the channel at another
  // window.
  auto make_stream = [this](Channel& channel, std::string_view name, std::function<void()> on_ready) {
    channel.stream = std::make_unique<TranscriptionStream>(TranscriptionStream::Options{
        .channel = std::string(name),
        .backend = *backend_,
        .emit = [this, &channel](json payload) { emit_(channel.window, std::move(payload)); },
        .on_ready = std::move(on_ready),
        .random = {},
        .timings = timings_.stream,
    });
  };
  make_stream(interviewer_, kInterviewer, [] {});
  make_stream(candidate_, kCandidate, [this] { candidate_ready(); });
}

Transcription::~Transcription() {
  if (tick_timer_) backend_->cancel(*tick_timer_);
  TRANSCRIPTION_ACTIVE = false;
}

Result<Transcription::Channel*> Transcription::find(std::string_view name) {
  if (name == kInterviewer) return &interviewer_;
  if (name == kCandidate) return &candidate_;
  return fail("Unknown transcription channel: " + std::string(name));
}

Result<void> Transcription::start(std::string_view channel_name, std::string_view source, bool wait_for_audio,
                                  std::uint64_t run, std::string window) {
  auto channel = find(channel_name);
  if (!channel) return fail(channel.error());
  // Both names are checked before anything changes, so a bad request leaves a running stream as it
  // was.
  if (source != "system" && source != "mic") return fail("Unknown audio source: " + std::string(source));
  auto& started = **channel;
  started.window = std::move(window);
  started.source = source == "system" ? StreamSource::System : StreamSource::Microphone;
  if (&started == &interviewer_) {
    // Without a capture time the tick fills no gap, so no silence is made up before the new run's
    // first system frame.
    last_capture_frame_at_.reset();
    last_signal_at_.reset();
    set_quiet(false);
  } else {
    last_microphone_frame_at_.reset();
  }
  started.stream->start(started.source, wait_for_audio, run);
  update_active();
  return {};
}

Result<void> Transcription::connect(std::string_view channel_name, std::uint64_t connection, const std::string& url) {
  auto channel = find(channel_name);
  if (!channel) return fail(channel.error());
  if (!scope_.allows(shell::websocket_http_url(url))) {
    return fail("Transcription URL not allowed: " + url.substr(0, url.find('?')));  // the query holds the token
  }
  (*channel)->stream->connect_to(connection, url);
  return {};
}

Result<void> Transcription::refuse(std::string_view channel_name, std::uint64_t connection, const std::string& message,
                                   bool update_required) {
  auto channel = find(channel_name);
  if (!channel) return fail(channel.error());
  (*channel)->stream->refuse(connection, message, update_required);
  update_active();
  return {};
}

Result<void> Transcription::stop(std::string_view channel_name, bool send_end) {
  auto channel = find(channel_name);
  if (!channel) return fail(channel.error());
  (*channel)->stream->stop(send_end);
  update_active();
  return {};
}

void Transcription::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  // A pause starts the quiet clock afresh, in either direction.
  last_signal_at_.reset();
  set_quiet(false);
}

void Transcription::system_frame(std::span<const float> samples) {
  auto now = backend_->now();
  if (interviewer_.stream->active() && interviewer_.source == StreamSource::System) {
    // Silence made up by tick() comes through here too, so this also restarts the gap it measures.
    last_capture_frame_at_ = now;
    interviewer_frame(samples);
  }
  // The echo filter needs the call's audio even when the interviewer stream listens to the
  // microphone, so this doesn't depend on that stream.
  if (!paused_ && candidate_.stream->active()) echo_.note_call_frame(samples, now);
}

void Transcription::microphone_frame(std::span<const float> samples) {
  auto now = backend_->now();
  if (interviewer_.stream->active() && interviewer_.source == StreamSource::Microphone) interviewer_frame(samples);
  if (!candidate_.stream->active()) return;
  // Noted whatever the echo check says: a microphone that only picks up the call is still
  // delivering.
  last_microphone_frame_at_ = now;
  bool silent = paused_ || echo_.is_echo(samples, now);
  // Silence keeps the frame's length, so 1,024 echoed samples become 1,024 zeros and the stream's
  // audio timeline doesn't shrink.
  candidate_.stream->frame(silent ? std::vector<float>(samples.size())
                                  : std::vector<float>(samples.begin(), samples.end()));
  update_active();
}

void Transcription::interviewer_frame(std::span<const float> samples) {
  if (paused_) {
    interviewer_.stream->frame(std::vector<float>(samples.size()));
    return;
  }
  auto now = backend_->now();
  if (has_signal(samples)) {
    last_signal_at_ = now;
    set_quiet(false);
  } else {
    // The first silent frame starts the clock. With the default 15 s, silence from 0 s on turns
    // quiet at the first frame at or after 15 s; one sample above the threshold ends it.
    if (!last_signal_at_) last_signal_at_ = now;
    if (now - *last_signal_at_ >= timings_.quiet_after) set_quiet(true);
  }
  interviewer_.stream->frame(samples);
  update_active();
}

// The microphone's silence clock runs from the service's first ready of the candidate stream.
void Transcription::candidate_ready() {
  // Only an empty clock is set, so a ready after a reconnect doesn't hide a microphone that was
  // already silent.
  if (!last_microphone_frame_at_) last_microphone_frame_at_ = backend_->now();
}

void Transcription::tick() {
  auto now = backend_->now();
  if (last_capture_frame_at_ && interviewer_.stream->active() && interviewer_.source == StreamSource::System) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_capture_frame_at_);
    // A 250 ms gap gets 4,000 zeros and a 3 s gap only 16,000, the 1 s limit. The rest is not made
    // up later, since system_frame() moves the capture time to now.
    if (gap >= timings_.idle_gap) system_frame(silence_for(std::min(gap, timings_.max_fill)));
  }
  if (candidate_.stream->active() && last_microphone_frame_at_ &&
      now - *last_microphone_frame_at_ > timings_.microphone_silent) {
    last_microphone_frame_at_.reset();
    candidate_.stream->give_up("microphone_silent");
  }
  // Keeps the tick going, or lets it end with the last stream. A stream that fails in a socket
  // callback doesn't reach update_active() itself, so it is noticed here.
  update_active();
}

void Transcription::schedule_tick() {
  tick_timer_ = backend_->after(timings_.tick, [this] {
    // The id is cleared before tick() runs: update_active() schedules only when no timer is set,
    // so a leftover id would end the ticking after one round.
    tick_timer_.reset();
    tick();
  });
}

void Transcription::set_quiet(bool quiet) {
  if (quiet == quiet_) return;
  quiet_ = quiet;
  emit_(interviewer_.window,
        {{"kind", "quiet"}, {"quiet", quiet}, {"channel", kInterviewer}, {"run", interviewer_.stream->run()}});
}

// The tick runs, and the capture hands frames over, only while a stream runs.
void Transcription::update_active() {
  bool active = interviewer_.stream->active() || candidate_.stream->active();
  TRANSCRIPTION_ACTIVE = active;
  if (active && !tick_timer_) schedule_tick();
  if (!active && tick_timer_) {
    backend_->cancel(*tick_timer_);
    tick_timer_.reset();
  }
}

void route_system_frame(shell::App& app, std::vector<float> samples) {
  // A cheap early exit before queueing. The flag can change while the frame waits, so
  // system_frame() checks the streams again.
  if (!TRANSCRIPTION_ACTIVE) return;
  app.run_on_main([&app, samples = std::move(samples)] { app.state<Transcription>().system_frame(samples); });
}

void route_microphone_frame(shell::App& app, std::vector<float> samples) {
  if (!TRANSCRIPTION_ACTIVE) return;
  app.run_on_main([&app, samples = std::move(samples)] { app.state<Transcription>().microphone_frame(samples); });
}

Result<void> transcription_stream_start(Transcription& transcription, shell::CallingWindow caller, std::string channel,
                                        std::string source, bool wait_for_audio, std::uint64_t run) {
  // The calling window's label becomes the address for the channel's events until the next start.
  return transcription.start(channel, source, wait_for_audio, run, std::move(caller.label));
}

Result<void> transcription_stream_connect(Transcription& transcription, std::string channel, std::uint64_t connection,
                                          std::string url) {
  return transcription.connect(channel, connection, url);
}

Result<void> transcription_stream_refuse(Transcription& transcription, std::string channel, std::uint64_t connection,
                                         std::string message, bool update_required) {
  return transcription.refuse(channel, connection, message, update_required);
}

Result<void> transcription_stream_stop(Transcription& transcription, std::string channel, bool send_end) {
  return transcription.stop(channel, send_end);
}

Result<void> transcription_set_paused(Transcription& transcription, bool paused) {
  transcription.set_paused(paused);
  return {};
}

}  // namespace quillora::speaker
