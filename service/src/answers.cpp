// Answers: POST /api/orchestrate streams server-sent events in the chat-stream
// shape (choices[0].delta.content, finish_reason), a timing event and "[DONE]";
// prose answers tied to a session carry "live-answer-sources", screen tasks a
// "shot-source". Text comes from an OpenAI-compatible endpoint when one is
// configured, otherwise from the local responder, whose answers are marked.
#include <algorithm>
#include <thread>

#include "base/utf8.h"
#include "base/uuid.h"
#include "chat.h"
#include "context.h"
#include "fields.h"
#include "meetings.h"
#include "profiles.h"
#include "requests.h"

namespace quillora::service {
namespace {

// One local piece leaves per tick: 3 pieces go out at about 15, 30 and 45 ms, and the end follows
// at about 60 ms.
constexpr auto kPieceInterval_ms = 15;
// A shot request carries the stitched screen picture (up to 7,000,000 characters of data URL).
constexpr std::size_t kMaxAnswerBodyBytes = std::size_t{8} * 1024 * 1024;
// The longest quote a live source may carry.
constexpr std::size_t kMaxQuoteCharacters = 16000;

// Empty text counts as blank, since all_of holds for an empty range.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return g_ascii_isspace(c); });
}

// Returns a view into the caller's buffer, valid only while that buffer is unchanged.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

// Writes one answer as server-sent events and remembers what it wrote.
class AnswerWriter {
 public:
  // The clock starts here, so both reported times include the wait for the first text.
  AnswerWriter(std::shared_ptr<ResponseStream> stream, AnswerRequest request, std::optional<json> binding)
      : stream_(std::move(stream)),
        request_(std::move(request)),
        binding_(std::move(binding)),
        started_ms_(steady_now_ms()) {}

  // Sends status 200 and the headers; from then on a failure can only be told inside the stream,
  // through fail().
  void begin(bool refine) {
    std::vector<std::pair<std::string, std::string>> headers{{"Cache-Control", "no-cache"}};
    if (refine) headers.emplace_back("x-companion-refine", "1");
    stream_->start(200, "text/event-stream", headers);
  }

  void piece(const std::string& text) {
    if (text.empty()) return;
    // -1 means no text has been written yet; empty pieces return above and do not count as the
    // first.
    if (first_piece_ms_ < 0) first_piece_ms_ = steady_now_ms();
    // Collects the whole answer, because live_sources() hashes it at the end.
    text_ += text;
    data(json{{"choices", json::array({json{{"delta", json{{"content", text}}}, {"finish_reason", nullptr}}})}});
  }

  // Finish reason, the side events, timing and "[DONE]". Sources are given
  // only for a whole answer on a question the session kept.
  void end(ServiceContext& context, const std::string& finish_reason = "stop") {
    data(json{{"choices", json::array({json{{"delta", json::object()}, {"finish_reason", finish_reason}}})}});
    // A reason such as "length" marks a cut answer, which gets no live sources but still its
    // finish chunk and timing.
    if (binding_ && finish_reason == "stop") {
      if (auto bound = live_sources(context)) event("live-answer-sources", *bound);
    }
    if (request_.kind == "shot") event("shot-source", request_.shot_revision.source.to_json());
    // A start at 1000, first piece at 1250 and end at 3000 give 250 and 2000. Without a piece both
    // numbers are the total.
    auto total = steady_now_ms() - started_ms_;
    data(json{{"type", "timing"},
              {"firstTokenMs", first_piece_ms_ < 0 ? total : first_piece_ms_ - started_ms_},
              {"totalMs", total}});
    stream_->write("data: [DONE]\n\n");
    stream_->finish();
  }

  // Sends no finish reason, sources or timing, so a client can tell a failure from a whole answer.
  void fail(const std::string& error) {
    data(json{{"type", "error"}, {"error", error}});
    stream_->write("data: [DONE]\n\n");
    stream_->finish();
  }

  bool open() const { return stream_->open(); }

 private:
  // The blank line closes an event. JSON escapes line breaks inside strings, so answer text cannot
  // end the event early.
  void data(const json& payload) { stream_->write("data: " + base::to_json_text(payload) + "\n\n"); }
  void event(const std::string& name, const json& payload) {
    stream_->write("event: " + name + "\ndata: " + base::to_json_text(payload) + "\n\n");
  }

  // The binding with the question's sources, each kept for the owner to resolve.
  std::optional<json> live_sources(ServiceContext& context) {
    // binding_ must be set, which end() checks before calling. This must also run after the last
    // piece, because the digest below covers text_ as it stands.
    const auto& owner = (*binding_)["ownerId"];
    auto events = session_events(context.store, (*binding_)["sessionId"].get<std::string>());
    if (!events) return std::nullopt;
    json sources = json::array();
    for (const auto& final :
         question_finals(*events, refined_event_ids(context), request_.utterance_ids, request_.transcript)) {
      // A question over the limit is left out whole, not cut, so quote and version cover the full
      // text of the event.
      if (blank(final.content) || base::character_count(final.content) > kMaxQuoteCharacters) continue;
      json source{{"relation", "question"}, {"token", random_token()},
                  {"eventId", final.id},    {"version", sha256_hex(final.content)},
                  {"quote", final.content}, {"at", final.created_at}};
      // The row is stored before the source is offered. A source whose insert fails is dropped, so
      // the client receives only tokens that were kept.
      auto kept = context.store.run("INSERT INTO live_sources (token, account_id, source) VALUES (?, ?, ?)",
                                    json{source["token"], owner, base::to_json_text(source)});
      if (kept) sources.push_back(std::move(source));
    }
    // Without a usable question no event is sent at all, rather than one with an empty list.
    if (sources.empty()) return std::nullopt;
    auto bound = *binding_;
    bound["generationId"] = base::random_uuid();
    bound["answerDigest"] = sha256_hex(text_);
    bound["sources"] = std::move(sources);
    return bound;
  }

  // The question events of the answer being refined, from the owner's own source tokens.
  std::vector<std::string> refined_event_ids(ServiceContext& context) const {
    std::vector<std::string> ids;
    for (const auto& token : request_.refine_source_tokens) {
      // The tokens come from the request, so the query also asks for the owner's id: a token of
      // another account finds no row and is skipped.
      auto found = context.store.row("SELECT source FROM live_sources WHERE token = ? AND account_id = ?",
                                     json{token, (*binding_)["ownerId"]});
      if (!found || !*found) continue;
      auto source = base::parse_json((**found)["source"].get<std::string>());
      if (source && source->is_object() && source->value("relation", "") == "question") {
        ids.push_back(source->value("eventId", ""));
      }
    }
    return ids;
  }

  std::shared_ptr<ResponseStream> stream_;
  AnswerRequest request_;
  std::optional<json> binding_;
  std::string text_;
  std::int64_t started_ms_;
  std::int64_t first_piece_ms_ = -1;
};

// The local responder's text, a few words per event.
void stream_local(ServiceContext& context, std::shared_ptr<AnswerWriter> writer, const AnswerRequest& request) {
  // Belongs to the timer: the raw pointer travels as GLib's user data, and the destroy callback
  // deletes it when the timer is removed, whichever return led there.
  struct Pending {
    ServiceContext* context;
    std::shared_ptr<AnswerWriter> writer;
    std::vector<std::string> pieces;
    std::size_t next = 0;
  };
  auto* pending = new Pending{&context, std::move(writer), split_into_pieces(local_answer(request))};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPieceInterval_ms,
      [](gpointer data) -> gboolean {
        auto* state = static_cast<Pending*>(data);
        // With the client gone the timer stops without end(), so no source rows are written for an
        // answer nobody receives.
        if (!state->writer->open()) return G_SOURCE_REMOVE;
        if (state->next < state->pieces.size()) {
          state->writer->piece(state->pieces[state->next++]);
          return G_SOURCE_CONTINUE;
        }
        // Reached on the tick after the last piece, or on the first tick when there are no pieces.
        state->writer->end(*state->context);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// Streams from the configured chat endpoint on a worker thread; pieces go back
// to the server's thread. A failure, whenever it comes, ends the stream with an
// error chunk; so does an answer that stops before its end.
void stream_upstream(ServiceContext& context, std::shared_ptr<AnswerWriter> writer, const AnswerRequest& request) {
  const auto& chat = context.config.chat;
  // Built before the thread starts, because request refers to a local of the route handler that is
  // gone once the handler returns.
  auto call = chat_request(chat, request.model.value_or(chat.model), chat_messages(request), true);
  // The thread is detached and holds context by reference, so context must outlive the call;
  // writer is a shared copy that keeps itself alive.
  std::thread([&context, writer, call = std::move(call)]() mutable {
    std::string pending, finish_reason, error;
    bool done = false;
    auto sink = [&](std::string_view bytes, std::optional<std::uint64_t>) {
      // Bytes arrive cut at any point, so pending keeps an unfinished line until its newline
      // comes: "data: {" and then "}\n" make one payload.
      pending += bytes;
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        // line and payload are views into pending, so the erase has to wait until both are used.
        // Trimming also removes the carriage return of a CRLF ending.
        auto line = trimmed(std::string_view(pending).substr(0, end));
        if (line.starts_with("data:")) {
          auto payload = trimmed(line.substr(5));
          if (payload == "[DONE]") {
            done = true;
          } else {
            auto chunk = stream_chunk(payload);
            // The text is copied into the task because chunk ends with this pass. Pieces are
            // queued ahead of the closing task, so the order of the stream rests on run_on_server
            // running tasks in turn.
            if (!chunk.content.empty()) run_on_server([writer, content = chunk.content] { writer->piece(content); });
            if (!chunk.finish_reason.empty()) finish_reason = chunk.finish_reason;
            error = chunk.error;
          }
        }
        pending.erase(0, end + 1);
        // Leaving at the first error keeps a later line from replacing it with an empty one.
        if (!error.empty()) return false;
      }
      return true;
    };
    auto answer = base::fetch_blocking(std::move(call), sink);
    run_on_server([&context, writer, answer = std::move(answer), finish_reason, error, done] {
      // The error the endpoint reported itself is preferred over whatever the ended fetch
      // returned.
      if (!error.empty()) {
        writer->fail("upstream: " + error);
      } else if (!answer) {
        writer->fail("upstream: " + answer.error());
      } else if (answer->status < 200 || answer->status >= 300) {
        writer->fail("upstream answered " + std::to_string(answer->status));
      } else if (!done && finish_reason.empty()) {
        // The transfer ended normally but brought neither "[DONE]" nor a finish reason, as when
        // the text breaks off halfway.
        writer->fail("upstream: the answer stopped before its end");
      } else {
        // "[DONE]" alone counts as "stop", which lets the sources follow; a given reason is passed
        // on unchanged.
        writer->end(context, finish_reason.empty() ? "stop" : finish_reason);
      }
    });
  }).detach();
}

// The live-source binding of a prose answer on the caller's own session.
std::optional<json> binding_for(ServiceContext& context, const Account& account, const AnswerRequest& request) {
  if (request.kind != "prose" || !request.live_source_request_id || !request.session_id) return std::nullopt;
  // A session the caller does not own is no error here: the answer is still given, only without
  // live sources.
  if (!account_session(context, account.id, *request.session_id)) return std::nullopt;
  return json{
      {"requestId", *request.live_source_request_id}, {"ownerId", account.id}, {"sessionId", *request.session_id}};
}

}  // namespace

void add_answer_routes(HttpServer& server, ServiceContext& context) {
  const auto& base = context.config.base_path;

  server.stream_route(
      "POST", base + "/api/orchestrate",
      [&context](Request& request, std::shared_ptr<ResponseStream> stream) {
        auto account = context.authenticate(request);
        // Until begin() the stream can still carry an ordinary error response, so the checks all
        // come before it.
        if (!account) return stream->answer(account.error());
        auto body = request.object_body();
        if (!body) return stream->answer(body.error());
        auto asked = decode_answer_request(*body);
        if (!asked) return stream->answer(bad_request(asked.error()));
        // Taken from the store for the authenticated account, and set before asked is copied into
        // the writer and the answer is built from it.
        asked->profile_context = active_profile_context(context.store, account->id);
        auto writer = std::make_shared<AnswerWriter>(stream, *asked, binding_for(context, *account, *asked));
        writer->begin(asked->refine);
        // An empty url chooses the local responder, by the same test as in /api/models, so the two
        // routes agree.
        if (context.config.chat.url.empty()) {
          stream_local(context, writer, *asked);
        } else {
          stream_upstream(context, writer, *asked);
        }
      },
      kMaxAnswerBodyBytes);

  server.route("GET", base + "/api/models", [&context](Request& request) {
    if (auto account = context.authenticate(request); !account) return account.error();
    const auto& chat = context.config.chat;
    // Lists the one model that is used when a request names none.
    json model = chat.url.empty() ? json{{"id", "local"}, {"label", "Local responder"}}
                                  : json{{"id", chat.model}, {"label", chat.model}};
    return json_response(200, json{{"models", json::array({model})}});
  });

  server.route("POST", base + "/api/live-answer-sources/resolve",
               for_account(context, [&context](const Account& account, const Fields& fields) -> Response {
                 auto token = fields.text("token", 2048);
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (!token) return bad_request("token is required");
                 auto found = context.store.row("SELECT source FROM live_sources WHERE token = ? AND account_id = ?",
                                                json{*token, account.id});
                 // A token of another account gets the same answer as an unknown one.
                 if (!found || !*found) return error_response(404, "Source not found", "source_not_found");
                 auto source = base::parse_json((**found)["source"].get<std::string>());
                 if (!source) return error_response(500, "The stored source is unreadable", "internal");
                 return json_response(200, *source);
               }));
}

}  // namespace quillora::service
