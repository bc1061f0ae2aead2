// Meetings as clients see them, shaped from the stored rows in one place:
// sessions, their notes (one per session) and their events, plus the
// questions a call held. Events are written through record_event() only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace quillora::service {

// The session columns session_json() and note_json() read.
inline constexpr const char* kSessionColumns = "id, mode, title, created_at, updated_at, ended_at, summary";
// The record columns event_from_row() reads, from session_records named r.
inline constexpr const char* kRecordColumns = "r.id AS row, r.session_id, r.event_id, r.kind, r.body, r.created_at";

// Keeps one thing that happened in a session: record_kind is "transcript"
// (a final of the transcription stream), "context" (the user's reply),
// "hints" or "observations". Answers the new event's id.
Result<std::string> record_event(Store& store, const std::string& session_id, const std::string& record_kind,
                                 const json& body);

struct Event {
  std::int64_t row = 0;  // storage order
  std::string id;        // UUID
  std::string kind;      // "transcript", "candidate", "hint" or "observation"
  std::string content;
  std::string created_at;
  std::string recorded_at;  // when the service stored it (for a final: when the recogniser gave it)
  std::int64_t at_ms = 0;   // created_at, for ordering
  json body;                // as recorded

  json to_json() const;
};

// The event a stored record shows as; nothing for a record that shows as none
// (the microphone stream's own finals: the replies arrive as "context").
std::optional<Event> event_from_row(const json& row);
// A session's events in time order.
Result<std::vector<Event>> session_events(Store& store, const std::string& session_id);
// Every session's events of an account, by session id.
Result<std::map<std::string, std::vector<Event>>> account_events(Store& store, const std::string& account_id);

json session_json(const json& row);
json note_json(const json& row, const std::vector<Event>& events);

// A question of the call: one per shown hint, or, when no hint was shown, one
// per interviewer final that reads as a question. The answer is the user's
// replies after it and before the next one, joined by spaces.
struct Question {
  std::string id;  // the hint's or the final's event id
  std::string text;
  std::optional<std::string> hint;
  std::optional<std::string> answer;
  std::string at;
};
std::vector<Question> questions_of(const std::vector<Event>& events);

// The interviewer finals (kind "transcript") that make up a question, in time
// order, at most 32: the ones with the given event ids; else the ones kept
// under one of its utterance keys; else the latest run of finals whose text
// the question holds word for word (whatever the case and punctuation).
std::vector<Event> question_finals(const std::vector<Event>& events, const std::vector<std::string>& event_ids,
                                   const std::vector<std::string>& utterance_ids, std::string_view question);

// The account's session (kSessionColumns), or the 404 answer.
std::expected<json, Response> account_session(ServiceContext& context, const std::string& account_id,
                                              const std::string& session_id);

// The caller and their session named by the path's {id}, or the 401 / 404 answer.
struct OwnedSession {
  Account account;
  json row;  // kSessionColumns
};
std::expected<OwnedSession, Response> owned_session(ServiceContext& context, const Request& request);

// A route for an authenticated caller's own session: handle(request, owned).
template <class F>
Handler for_session(ServiceContext& context, F handle) {
  return [&context, handle](Request& request) -> Response {
    auto owned = owned_session(context, request);
    if (!owned) return owned.error();
    return handle(request, *owned);
  };
}

}  // namespace quillora::service
