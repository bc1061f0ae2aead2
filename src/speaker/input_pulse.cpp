/*
 * Captures sound and answers device questions through a PulseAudio server. Each request opens its
 * own connection, whose loop thread runs the callbacks while the calling thread sleeps until a
 * callback signals the loop. List answers are copied into plain structs inside the callbacks,
 * because the library's data does not outlive them. For a capture, the connection passes into the
 * stream object, which reads fragments on the loop thread, mixes them to mono and pushes them into
 * the sample channel until it is destroyed or the default output it follows changes.
 */
#include "speaker/input_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace quillora::speaker {
namespace {

// The server resolves this special name to the current default sink, so the lookup by name needs
// no separate question about the defaults.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
constexpr std::uint32_t kFragmentMs = 10;

// One server connection on its own threaded main loop. Callbacks run on the
// loop's thread; everything else holds the loop lock while touching the context.
class PulseConnection {
 public:
  // Returns only once the context is ready, so callers can send requests at once. On a failure the
  // unique_ptr destroys the half-built connection, which the destructor has to cope with at each
  // stage.
  static Result<std::unique_ptr<PulseConnection>> connect() {
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    auto* loop = connection->loop_;
    pa_context_set_state_callback(
        connection->context_, [](pa_context*, void* user) { signal_loop(user); }, loop);
    // With this flag a missing server makes the connect fail instead of starting a new one.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(connection->last_error());
    }
    if (pa_threaded_mainloop_start(loop) < 0) return fail("cannot start the PulseAudio main loop");
    connection->started_ = true;
    // Declared after `connection`, so an early return releases the lock before the destructor
    // stops the loop thread.
    Locked lock(loop);
    for (;;) {
      auto state = pa_context_get_state(connection->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(connection->last_error());
      // The wait gives up the lock while it sleeps, which lets the loop thread run the state
      // callback. The state is read again after each wake-up, so an unrelated signal does no harm.
      pa_threaded_mainloop_wait(loop);
    }
    return connection;
  }

  // The state callback goes first, so the disconnect does not report back into a connection that
  // is being taken down. The context is released under the lock, while the loop still exists.
  ~PulseConnection() {
    {
      Locked lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    // Stopping joins the loop thread, which needs the lock to finish, so the lock must be released
    // by now. A connect that failed before the thread started has nothing to stop.
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  static void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  // Starts an introspection call (with the loop locked) and waits for all its callbacks.
  template <class Start>
  Result<void> run(Start start) {
    // Held from the request to the last look at the operation, except inside the wait, so a
    // callback cannot signal between the state check and the sleep and leave this thread waiting.
    Locked lock(loop_);
    pa_operation* operation = start(context_);
    if (!operation) return fail(last_error());
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    // A lost connection cancels the operation: the state callback set in connect wakes the wait
    // above, and the cancellation comes out here as an error.
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done) return fail(last_error());
    return {};
  }

 private:
  PulseConnection()
      : loop_(pa_threaded_mainloop_new()), context_(pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillora")) {}

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  bool started_ = false;
};

// Null and empty text both give the fallback; the null test must come first, since a std::string
// cannot be built from null.
std::string text_or(const char* text, std::string_view fallback) {
  return text && *text ? std::string(text) : std::string(fallback);
}

// The entries of one list introspection call, each turned into an item by `Convert`;
// `loop` is signalled after every callback (the last one marks the end of the list).
template <class Info, auto Convert>
struct ListCollector {
  using Item = decltype(Convert(std::declval<const Info&>()));

  pa_threaded_mainloop* loop;
  std::vector<Item> items;

  // `eol` is 0 for an entry, positive at the end of the list and negative on an error. The last
  // two add nothing, so asking for a sink name the server does not know ends as an empty list, not
  // as a failed call.
  static void on_entry(pa_context*, const Info* info, int eol, void* user) {
    auto* self = static_cast<ListCollector*>(user);
    if (eol == 0 && info) self->items.push_back(Convert(*info));
    PulseConnection::signal_loop(self->loop);
  }
};

// `start` (context, callback, user data) begins the call; answers every entry it listed.
template <class Info, auto Convert, class Start>
Result<std::vector<typename ListCollector<Info, Convert>::Item>> collect_list(PulseConnection& connection,
                                                                              Start start) {
  using Collector = ListCollector<Info, Convert>;
  Collector collector{connection.loop(), {}};
  // The collector lives on this stack frame, and the callbacks write to it from the loop thread.
  // That works because run returns only after the operation has finished or been cancelled.
  QUILLORA_TRY(connection.run([&](pa_context* context) { return start(context, &Collector::on_entry, &collector); }));
  return std::move(collector.items);
}

// An empty name means the server reported no default; it then matches no listed device.
struct ServerDefaults {
  std::string sink;
  std::string source;
};

Result<ServerDefaults> server_defaults(PulseConnection& connection) {
  struct Answer {
    pa_threaded_mainloop* loop;
    std::optional<ServerDefaults> defaults;
  } answer{connection.loop(), std::nullopt};
  QUILLORA_TRY(connection.run([&](pa_context* context) {
    return pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* out = static_cast<Answer*>(user);
          if (info) out->defaults = {text_or(info->default_sink_name, ""), text_or(info->default_source_name, "")};
          PulseConnection::signal_loop(out->loop);
        },
        &answer);
  }));
  // The operation can finish although the callback received no info, so completion alone does not
  // prove there is an answer.
  if (!answer.defaults) return fail("no server information");
  return *answer.defaults;
}

// `monitor_source` names the source that carries what this sink plays; a capture records from
// that, not from the sink itself.
struct SinkFacts {
  std::string name;
  std::string description;
  std::string monitor_source;
  std::uint32_t rate_hz = 0;
};

SinkFacts sink_facts(const pa_sink_info& info) {
  return {info.name, text_or(info.description, ""), text_or(info.monitor_source_name, ""), info.sample_spec.rate};
}

// With a name the answer holds one sink or none, without it all sinks; both calls share the same
// callback type, so one collector serves them.
Result<std::vector<SinkFacts>> list_sinks(PulseConnection& connection, const char* only_name = nullptr) {
  return collect_list<pa_sink_info, sink_facts>(connection, [&](pa_context* context, auto on_entry, void* user) {
    return only_name ? pa_context_get_sink_info_by_name(context, only_name, on_entry, user)
                     : pa_context_get_sink_info_list(context, on_entry, user);
  });
}

// `name` is what the rest of the program uses as device id, while `index` is what the server's
// recordings refer to.
struct SourceFacts {
  std::string name;
  std::string description;
  std::uint32_t index = 0;
  bool monitor = false;
  std::uint32_t rate_hz = 0;
};

SourceFacts source_facts(const pa_source_info& info) {
  // A real input has no monitored sink, which the server reports as PA_INVALID_INDEX.
  return {info.name, text_or(info.description, ""), info.index, info.monitor_of_sink != PA_INVALID_INDEX,
          info.sample_spec.rate};
}

Result<std::vector<SourceFacts>> list_sources(PulseConnection& connection) {
  return collect_list<pa_source_info, source_facts>(connection, [](pa_context* context, auto on_entry, void* user) {
    return pa_context_get_source_info_list(context, on_entry, user);
  });
}

// A corked recording is paused: it exists on the server but takes no samples.
struct RecordingFacts {
  std::uint32_t source = PA_INVALID_INDEX;
  bool by_application = false;
  bool corked = false;
};

RecordingFacts recording_facts(const pa_source_output_info& info) {
  // Streams owned by modules (remaps, loopbacks) carry no application name.
  bool by_application = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME) != nullptr;
  return {info.source, by_application, info.corked != 0};
}

Result<std::vector<RecordingFacts>> list_recordings(PulseConnection& connection) {
  return collect_list<pa_source_output_info, recording_facts>(
      connection, [](pa_context* context, auto on_entry, void* user) {
        return pa_context_get_source_output_info_list(context, on_entry, user);
      });
}

std::string device_name(const std::string& description) { return text_or(description.c_str(), "Unknown Device"); }

// A record stream on a source (a sink's monitor or a microphone), feeding the
// sample channel from the loop thread. `sink` names the monitored sink when the
// capture follows the default output, else it is empty.
class PulseStream : public SpeakerStream {
 public:
  PulseStream(std::unique_ptr<PulseConnection> connection, std::shared_ptr<SampleChannel> channel, std::string sink,
              bool follows_default)
      : SpeakerStream(std::move(channel)),
        connection_(std::move(connection)),
        sink_(std::move(sink)),
        follows_default_(follows_default) {}

  // The callbacks carry this object as their data, so they are cleared under the lock before the
  // stream is released. `stream_` is null when start was not called or could not create it.
  ~PulseStream() override {
    if (stream_) {
      PulseConnection::Locked lock(connection_->loop());
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    // A server-info request may still be pending with this object as its data. Members are
    // destroyed in reverse order, so without this reset `sink_` and `left_behind_` would go before
    // the connection that can still call on_server_info.
    connection_.reset();  // stops the loop thread before the callbacks' data goes
  }

  // Waits until the server has accepted the stream. On failure `stream_` may stay set, and the
  // destructor cleans it up. Samples can reach the channel before this returns, since the wait
  // lets the read callback run.
  Result<void> start(const char* name, const std::string& source, std::uint32_t rate_hz) {
    PulseConnection::Locked lock(connection_->loop());
    // Stereo, mixed to mono here: PulseAudio's own mono mix halves left plus right, PipeWire's keeps
    // their power (3 dB louder, near clipping for loud calls), so the level would depend on the server.
    pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE, .rate = rate_hz, .channels = 2};
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    stream_ = pa_stream_new(connection_->context(), name, &spec, &stereo);
    if (!stream_) return fail(connection_->last_error());
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* loop) { PulseConnection::signal_loop(loop); }, connection_->loop());
    pa_stream_set_read_callback(stream_, on_read, this);
    // The value -1 leaves a field to the server. The fragment size sets how often samples arrive:
    // at 48000 Hz, 10 ms is 480 frames of two 4-byte floats, so 3840 bytes.
    // PA_STREAM_ADJUST_LATENCY below asks the server to fit the source's latency to it.
    pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1),
                              .tlength = static_cast<std::uint32_t>(-1),
                              .prebuf = static_cast<std::uint32_t>(-1),
                              .minreq = static_cast<std::uint32_t>(-1),
                              .fragsize = static_cast<std::uint32_t>(rate_hz * kFragmentMs / 1000 * 2 * sizeof(float))};
    // Never moved to another source: a vanished device must stall the capture, not record another one.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
      return fail(connection_->last_error());
    }
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(connection_->last_error());
      pa_threaded_mainloop_wait(connection_->loop());
    }
    // Only for a capture of the default output; one tied to a chosen device keeps recording it
    // whatever the default becomes.
    if (follows_default_) watch_default_sink();
    return {};
  }

 private:
  // Runs on the loop thread with the loop lock held, so a slow step here delays the other
  // callbacks of this connection. It empties the whole buffer, because one call may stand for
  // several fragments.
  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // Zero bytes means the buffer is empty, and then nothing may be dropped.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // Null data with a size is a hole in the recording: it is skipped but still has to be
      // dropped to move on. After the default has changed, fragments are likewise dropped unheard,
      // so the server's buffer keeps draining while the channel gets nothing.
      if (data && !self->left_behind_.load(std::memory_order_relaxed)) {
        const auto* stereo = static_cast<const float*>(data);
        // A 3840-byte fragment gives 480 mono samples. The mean of the two sides cannot exceed the
        // louder one: 0.8 and 0.4 become 0.6.
        self->mono_.resize(bytes / (2 * sizeof(float)));
        for (std::size_t i = 0; i < self->mono_.size(); ++i) self->mono_[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
        self->channel().push(self->mono_);
      }
      pa_stream_drop(stream);
    }
  }

  // The server never moves a monitor recording to a new default sink; instead
  // the capture goes quiet once the default changes, so the controller reopens.
  void watch_default_sink() {
    // The event does not say what changed, so each one asks for the server info and on_server_info
    // compares the names. The callback is set before subscribing so that no event is missed.
    pa_context_set_subscribe_callback(
        connection_->context(),
        [](pa_context* context, pa_subscription_event_type_t, std::uint32_t, void* user) {
          pa_operation_unref(pa_context_get_server_info(context, on_server_info, user));
        },
        this);
    // Dropping the reference does not cancel the request; the context keeps its own until the
    // server answers.
    pa_operation_unref(pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    // The flag is never cleared, so this stream stays quiet even if the old sink becomes the
    // default again; only a newly opened one delivers samples. Missing info or a missing name
    // leaves the capture as it is.
    if (info && info->default_sink_name && self->sink_ != info->default_sink_name) {
      self->left_behind_.store(true, std::memory_order_relaxed);
    }
  }

  std::unique_ptr<PulseConnection> connection_;
  std::string sink_;
  bool follows_default_;
  pa_stream* stream_ = nullptr;
  std::vector<float> mono_;  // the last read, mixed to mono (on the loop thread only)
  std::atomic<bool> left_behind_{false};
};

}  // namespace

// Connects, settles the sink, then records its monitor. Failures up to finding the sink are
// reported as Access, later ones as Start.
std::expected<StreamPtr, OpenError> PulseAudioInput::open(const std::optional<std::string>& device_id) {
  auto access_error = [](std::string text) {
    return std::unexpected(OpenError{OpenError::Stage::Access, std::move(text)});
  };
  auto connection = PulseConnection::connect();
  if (!connection) return access_error(connection.error());
  auto chosen = choose_output_device(device_id, [&]() -> Result<std::vector<std::string>> {
    QUILLORA_TRY_ASSIGN(sinks, list_sinks(**connection));
    std::vector<std::string> names;
    for (const auto& sink : sinks) names.push_back(sink.name);
    return names;
  });
  // An empty choice looks up the default sink by its special name. A chosen sink can vanish
  // between the two requests, which shows up as the empty list checked below.
  auto sinks = list_sinks(**connection, chosen ? chosen->c_str() : kDefaultSink);
  if (!sinks) return access_error(sinks.error());
  if (sinks->empty()) return access_error("no output device");
  const auto& sink = sinks->front();

  auto channel = std::make_shared<SampleChannel>(sink.rate_hz);
  // The connection moves into the stream and must not be used here afterwards; `sink` stays valid
  // because it refers to copied facts. An empty choice, also after an unknown id, makes the stream
  // follow the default.
  auto stream = std::make_unique<PulseStream>(std::move(*connection), channel, sink.name, !chosen.has_value());
  // When this fails, leaving the function destroys the stream and with it the connection.
  if (auto started = stream->start("System audio", sink.monitor_source, sink.rate_hz); !started) {
    return std::unexpected(OpenError{OpenError::Stage::Start, started.error()});
  }
  return stream;
}

std::expected<StreamPtr, OpenError> PulseAudioInput::open_microphone(const std::optional<std::string>& device_id) {
  auto access_error = [](std::string text) {
    return std::unexpected(OpenError{OpenError::Stage::Access, std::move(text)});
  };
  auto connection = PulseConnection::connect();
  if (!connection) return access_error(connection.error());
  auto sources = list_sources(**connection);
  if (!sources) return access_error(sources.error());
  std::string wanted = device_id.value_or("default");
  if (wanted == "default") {
    auto defaults = server_defaults(**connection);
    if (!defaults) return access_error(defaults.error());
    // This may be empty when the server has no default source; the search below then finds nothing
    // and the open fails as unavailable.
    wanted = defaults->source;
  }
  // Monitors are excluded even when one is the default source, so a microphone request cannot end
  // up recording the computer's own output.
  auto source =
      std::ranges::find_if(*sources, [&](const SourceFacts& facts) { return !facts.monitor && facts.name == wanted; });
  if (source == sources->end()) return access_error(std::string(kMicrophoneUnavailable));

  auto channel = std::make_shared<SampleChannel>(source->rate_hz);
  // No sink name and no following: a microphone opened as default stays on the source found now.
  auto stream = std::make_unique<PulseStream>(std::move(*connection), channel, "", false);
  if (auto started = stream->start("Microphone", source->name, source->rate_hz); !started) {
    return std::unexpected(OpenError{OpenError::Stage::Start, started.error()});
  }
  return stream;
}

Result<std::vector<AudioDevice>> PulseAudioInput::output_devices() {
  QUILLORA_TRY_ASSIGN(connection, PulseConnection::connect());
  // Deliberately not passed on as an error: without the defaults the list is still returned, with
  // no device marked as default.
  auto defaults = server_defaults(*connection);
  QUILLORA_TRY_ASSIGN(sinks, list_sinks(*connection));
  std::vector<AudioDevice> devices;
  for (const auto& sink : sinks) {
    devices.push_back({sink.name, device_name(sink.description), defaults && defaults->sink == sink.name});
  }
  return devices;
}

Result<std::vector<AudioDevice>> PulseAudioInput::input_devices() {
  QUILLORA_TRY_ASSIGN(connection, PulseConnection::connect());
  // As for the outputs, a failure here only leaves the default unmarked.
  auto defaults = server_defaults(*connection);
  QUILLORA_TRY_ASSIGN(sources, list_sources(*connection));
  std::vector<AudioDevice> devices;
  for (const auto& source : sources) {
    if (source.monitor) continue;
    devices.push_back({source.name, device_name(source.description), defaults && defaults->source == source.name});
  }
  return devices;
}

Result<bool> PulseAudioInput::mic_in_use() {
  QUILLORA_TRY_ASSIGN(connection, PulseConnection::connect());
  QUILLORA_TRY_ASSIGN(defaults, server_defaults(*connection));
  QUILLORA_TRY_ASSIGN(sources, list_sources(*connection));
  auto source = std::ranges::find(sources, defaults.source, &SourceFacts::name);
  // No default source, or one that is not listed, counts as not in use and is not an error.
  if (source == sources.end()) return false;
  QUILLORA_TRY_ASSIGN(recordings, list_recordings(*connection));
  // Recordings name their source by index, hence the lookup above. One on another source, a paused
  // one or one without an application name does not count; a single match is enough.
  return std::ranges::any_of(recordings, [&](const RecordingFacts& recording) {
    return recording.source == source->index && recording.by_application && !recording.corked;
  });
}

}  // namespace quillora::speaker
