// Live transcription: GET /api/response hands out a short-lived token for one
// session and channel; the WebSocket /api/transcribe/stream takes 16 kHz float
// frames and answers {ready: true}, voice activity, partial and final
// transcripts, and errors ("stt_unavailable" for a language without a speech
// engine, "transcription_failed", "audio_stalled", "no_audio"). Every final
// transcript of a session's stream is kept on that session.
#include <malloc.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include "context.h"
#include "external_engine.h"
#include "meetings.h"
#include "pocketsphinx_engine.h"
#include "recognizer.h"
#include "requests.h"
#include "vocabulary.h"

namespace quillora::service {
namespace {

constexpr std::int64_t kTokenLifetime_s = 600;
constexpr guint kWatchInterval_ms = 100;
// Audio waiting for the decoder beyond this (a client sending faster than it
// speaks) ends the stream instead of growing without bound.
constexpr std::size_t kMaxQueuedSamples = std::size_t{60} * 16000;

struct Job {
  std::vector<float> samples;
  bool end = false;
};

// What a socket shares with its decoding thread. Each holds a reference, so
// neither waits for the other: closing a socket only asks the thread to stop,
// and the thread frees the decoder itself when it leaves.
struct DecodeQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::size_t queued_samples = 0;
  bool stopping = false;

  // False when the backlog is full.
  bool push(Job job) {
    std::lock_guard lock(mutex);
    if (queued_samples + job.samples.size() > kMaxQueuedSamples) return false;
    queued_samples += job.samples.size();
    jobs.push_back(std::move(job));
    wake.notify_one();
    return true;
  }

  // The next job, or nothing once stopped.
  std::optional<Job> pop() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (stopping) return std::nullopt;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    queued_samples -= job.samples.size();
    return job;
  }

  bool stopped() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void stop() {
    std::lock_guard lock(mutex);
    stopping = true;
    jobs.clear();
    wake.notify_one();
  }
};

// What the socket's query asked for, once it is allowed.
struct StreamRequest {
  std::string session_id;  // empty: a stream outside any session
  std::string channel;
  std::string language;  // "en", "ru" or "auto"
  SpeechEngineKind engine = SpeechEngineKind::PocketSphinx;
  bool early_finals = false;
};

// What a decoding thread needs to make its stream's engine: copies, since the thread may outlive the stream.
struct EngineRecipe {
  SpeechEngineKind kind;
  std::string language;
  std::filesystem::path model_dir;
  std::filesystem::path domain_model;
  TranscriptionUpstream upstream;

  Result<std::unique_ptr<SpeechEngine>> make() const {
    if (kind == SpeechEngineKind::PocketSphinx) {
      QUILLORA_TRY_ASSIGN(engine, PocketSphinxEngine::create(model_dir, domain_model));
      return engine;
    }
    // English partials come from the embedded model; other languages get voice activity alone.
    std::unique_ptr<SpeechEngine> live;
    if (language == "en") {
      if (auto embedded = PocketSphinxEngine::create(model_dir, domain_model)) live = std::move(*embedded);
    }
    return std::make_unique<ExternalEngine>(upstream, language, std::move(live));
  }
};

// One socket: frames go to a decoding thread; its messages come back to the server's thread.
class LiveStream : public std::enable_shared_from_this<LiveStream> {
 public:
  LiveStream(SoupWebsocketConnection* connection, ServiceContext& context, std::filesystem::path domain_model)
      : connection_(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection))),
        context_(context),
        domain_model_(std::move(domain_model)),
        opened_ms_(steady_now_ms()) {}

  ~LiveStream() {
    queue_->stop();
    g_object_unref(connection_);
  }

  void start(std::set<std::shared_ptr<LiveStream>>& registry, StreamRequest request) {
    request_ = std::move(request);
    keep_until_closed(registry);
    g_signal_connect(connection_, "message", G_CALLBACK(on_message), this);
    watch_ = g_timeout_add(kWatchInterval_ms, on_watch, this);
    const auto& config = context_.config;
    VoiceTimings timings{.max_utterance_ms = config.max_utterance_ms, .early_finals = request_.early_finals};
    EngineRecipe recipe{request_.engine, request_.language, config.speech_model_dir, domain_model_,
                        config.transcription};
    std::thread(decode, queue_, weak_from_this(), std::move(recipe), timings).detach();
    send(json{{"ready", true}});
  }

  // Answers the error and closes; the stream lives until the close handshake is over.
  void refuse(std::set<std::shared_ptr<LiveStream>>& registry, const std::string& error, gushort code) {
    keep_until_closed(registry);
    fail(error, code);
  }

  void send(const json& message) {
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(connection_, base::to_json_text(message).c_str());
    }
  }

  void fail(const std::string& error, gushort code = SOUP_WEBSOCKET_CLOSE_NORMAL) {
    send(json{{"error", error}, {"code", error}});
    close(code);
  }

 private:
  void keep_until_closed(std::set<std::shared_ptr<LiveStream>>& registry) {
    registry.insert(shared_from_this());
    registry_ = &registry;
    g_signal_connect(connection_, "closed", G_CALLBACK(on_closed), this);
  }

  void close(gushort code) {
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection_, code, nullptr);
    }
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer user) {
    auto* self = static_cast<LiveStream*>(user);
    try {
      self->take(type, bytes);
    } catch (const std::exception& error) {
      // This stream ends; the others go on.
      std::fprintf(stderr, "quillora-service: transcription message failed: %s\n", error.what());
      self->fail("internal");
    }
  }

  void take(gint type, GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (type == SOUP_WEBSOCKET_DATA_BINARY) {
      if (size % sizeof(float) != 0) {
        refuse_message("audio frames must be whole 32-bit float samples");
        return;
      }
      last_frame_ms_ = steady_now_ms();
      std::vector<float> samples(size / sizeof(float));
      std::memcpy(samples.data(), data, samples.size() * sizeof(float));
      enqueue(Job{std::move(samples)});
      return;
    }
    on_text(std::string_view(data, size));
  }

  // The one control message, {"type": "end"}, ends the stream once the audio before it is decoded.
  void on_text(std::string_view text) {
    auto message = decode_control_message(text);
    if (!message) {
      refuse_message(message.error());
    } else if (message->type != "end") {
      refuse_message("unknown message type");
    } else {
      enqueue(Job{{}, true});
    }
  }

  void refuse_message(const std::string& problem) {
    send(json{{"error", problem}, {"code", "invalid_message"}});
    close(SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA);
  }

  // A recogniser message on its way to the client; a final is kept on the session first.
  void deliver(const json& message) {
    if (!request_.session_id.empty() && message.value("isFinal", false) && !message.value("early", false) &&
        !message.value("dropped", false)) {
      keep_final(message);
    }
    send(message);
  }

  void keep_final(const json& message) {
    json body{{"channel", request_.channel},
              {"text", message["text"]},
              {"utteranceId", message["utteranceId"]},
              {"occurredAt", message["occurredAt"]},
              {"lowConfidence", message["lowConfidence"]},
              {"decodeMs", message["decodeMs"]}};
    auto kept = record_event(context_.store, request_.session_id, "transcript", body);
    // The client still gets its transcript; only the meeting's record misses it.
    if (!kept) std::fprintf(stderr, "quillora-service: a final transcript was not kept: %s\n", kept.error().c_str());
  }

  static void on_closed(SoupWebsocketConnection*, gpointer user) {
    auto* self = static_cast<LiveStream*>(user);
    if (self->watch_) g_source_remove(self->watch_);
    self->watch_ = 0;
    g_signal_handlers_disconnect_by_data(self->connection_, self);
    self->queue_->stop();
    self->registry_->erase(self->shared_from_this());  // may end this object
  }

  // Frames that never come, or stop coming, end the stream with an error.
  static gboolean on_watch(gpointer user) {
    auto* self = static_cast<LiveStream*>(user);
    auto now = steady_now_ms();
    if (self->last_frame_ms_ == 0 && now - self->opened_ms_ >= self->context_.config.no_audio.count()) {
      self->watch_ = 0;
      self->fail("no_audio");
      return G_SOURCE_REMOVE;
    }
    if (self->last_frame_ms_ != 0 && !self->ending_ &&
        now - self->last_frame_ms_ >= self->context_.config.audio_stall.count()) {
      self->watch_ = 0;
      self->fail("audio_stalled");
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void enqueue(Job job) {
    if (job.end) ending_ = true;
    if (!queue_->push(std::move(job))) fail("audio_backlog");
  }

  static void post(const std::weak_ptr<LiveStream>& weak, std::function<void(LiveStream&)> work) {
    run_on_server([weak, work = std::move(work)] {
      if (auto self = weak.lock()) work(*self);
    });
  }

  // The decoding thread: it never holds the stream, only the queue.
  static void decode(std::shared_ptr<DecodeQueue> queue, std::weak_ptr<LiveStream> weak, EngineRecipe recipe,
                     VoiceTimings timings) {
    // Loading a decoder takes about a hundred megabytes for a second or two: a
    // few at a time, and none for a stream that is gone by its turn.
    static std::counting_semaphore<> loading(2);
    loading.acquire();
    auto recognizer = queue->stopped() ? nullptr : load_recognizer(weak, recipe, timings);
    loading.release();
    if (recognizer) run_decoder(*queue, weak, *recognizer);
    recognizer.reset();
    // The decoder's models take tens of megabytes: give them back to the system, not to this thread's arena.
    // (Under AddressSanitizer glibc's arenas are not in use, and trimming them would crash.)
#ifndef __SANITIZE_ADDRESS__
    malloc_trim(0);
#endif
  }

  static std::unique_ptr<Recognizer> load_recognizer(const std::weak_ptr<LiveStream>& weak, const EngineRecipe& recipe,
                                                     VoiceTimings timings) {
    auto engine = recipe.make();
    if (!engine) {
      post(weak, [error = engine.error()](LiveStream& self) { self.fail("stt_unavailable: " + error); });
      return nullptr;
    }
    return std::make_unique<Recognizer>(
        std::move(*engine),
        [weak](json message) {
          post(weak, [message = std::move(message)](LiveStream& self) { self.deliver(message); });
        },
        timings);
  }

  static void run_decoder(DecodeQueue& queue, const std::weak_ptr<LiveStream>& weak, Recognizer& recognizer) {
    while (auto job = queue.pop()) {
      if (!job->end) {
        recognizer.feed(job->samples);
        continue;
      }
      recognizer.flush();
      post(weak, [](LiveStream& stream) {
        stream.send(json{{"type", "end"}, {"sessionEnded", true}});
        stream.close(SOUP_WEBSOCKET_CLOSE_NORMAL);
      });
    }
  }

  SoupWebsocketConnection* connection_;
  ServiceContext& context_;
  StreamRequest request_;
  std::filesystem::path domain_model_;
  std::set<std::shared_ptr<LiveStream>>* registry_ = nullptr;
  guint watch_ = 0;
  std::int64_t opened_ms_;
  std::int64_t last_frame_ms_ = 0;
  bool ending_ = false;
  std::shared_ptr<DecodeQueue> queue_ = std::make_shared<DecodeQueue>();
};

std::string query_value(const std::map<std::string, std::string>& query, const std::string& key,
                        std::string fallback = "") {
  auto found = query.find(key);
  return found == query.end() ? std::move(fallback) : found->second;
}

// Why a socket's query cannot open a stream, or nothing.
std::optional<std::string> refused(ServiceContext& context, const std::map<std::string, std::string>& query) {
  auto token = query.find("token");
  if (token == query.end()) return "unauthorized";
  auto claims = context.signer.verify(token->second);
  if (!claims || claims->value("typ", "") != "transcribe" || (*claims)["exp"].get<std::int64_t>() <= unix_now()) {
    return "unauthorized";
  }
  auto channel = query_value(query, "channel", "interviewer");
  if (claims->value("ch", "") != channel) return "unauthorized";
  auto session = query_value(query, "sessionId");
  if (channel == "candidate" && session.empty()) return "Candidate channel requires a session";
  if (!session.empty() && claims->value("sid", "") != session) return "unauthorized";
  return std::nullopt;
}

}  // namespace

std::string transcription_token(ServiceContext& context, const std::string& account_id, const std::string& session_id,
                                const std::string& channel) {
  return context.signer.issue(json{{"sub", account_id},
                                   {"sid", session_id},
                                   {"ch", channel},
                                   {"typ", "transcribe"},
                                   {"exp", unix_now() + kTokenLifetime_s}});
}

void add_transcription_routes(HttpServer& server, ServiceContext& context) {
  const auto& base = context.config.base_path;

  server.route("GET", base + "/api/response", [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto session = query_value(request.query, "sessionId");
    auto channel = query_value(request.query, "channel", "interviewer");
    if (channel != "interviewer" && channel != "candidate")
      return error_response(400, "Unknown channel", "invalid_channel");
    if (!session.empty()) {
      if (auto owned = account_session(context, account->id, session); !owned) return owned.error();
    }
    return json_response(200, json{{"user_token", transcription_token(context, account->id, session, channel)},
                                   {"expires_in", kTokenLifetime_s}});
  });

  static std::set<std::shared_ptr<LiveStream>> streams;
  // Without the interview vocabulary the general model still works.
  auto domain_model = write_interview_model(context.config.data_dir).value_or(std::filesystem::path());
  server.socket_route(
      base + "/api/transcribe/stream",
      [&context, domain_model](SoupWebsocketConnection* connection, std::map<std::string, std::string> query) {
        auto stream = std::make_shared<LiveStream>(connection, context, domain_model);
        if (auto problem = refused(context, query)) {
          stream->refuse(streams, *problem, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);
          return;
        }
        auto language = query_value(query, "lang", "auto");
        auto engine = context.config.speech_engines.find(language);
        if (engine == context.config.speech_engines.end()) {
          stream->refuse(streams, "stt_unavailable: no speech engine for " + language, SOUP_WEBSOCKET_CLOSE_NORMAL);
          return;
        }
        auto channel = query_value(query, "channel", "interviewer");
        stream->start(streams, StreamRequest{.session_id = query_value(query, "sessionId"),
                                             .channel = channel,
                                             .language = language,
                                             .engine = engine->second,
                                             .early_finals =
                                                 channel == "interviewer" && query_value(query, "earlyFinal") == "1"});
      });
}

}  // namespace quillora::service
