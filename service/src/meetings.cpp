/*
 * Turns stored session records into what clients see: events, session and note JSON, and the
 * questions of a call. Each read of events goes through event_from_row(), which decides whether a
 * record shows at all and as which kind, and events_by_session(), which groups and sorts the
 * result. note_json(), questions_of() and question_finals() work on such lists and rely on their
 * time order. owned_session() ties a request to its account first and then to a session of that
 * account.
 */
#include "meetings.h"

#include <algorithm>
#include <iterator>

#include "base/uuid.h"
#include "words.h"

namespace quillora::service {
namespace {

// A missing key and a value that is not a string both read as "", so callers need only one test
// for emptiness.
std::string text_member(const json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

// The events of stored records, by session, each in time order (ties: storage order).
std::map<std::string, std::vector<Event>> events_by_session(const json& rows) {
  std::map<std::string, std::vector<Event>> events;
  for (const auto& row : rows) {
    // Records that show as no event are left out here, so a session with only such records gets no
    // entry in the map.
    if (auto event = event_from_row(row)) events[row["session_id"].get<std::string>()].push_back(std::move(*event));
  }
  for (auto& [session, list] : events) std::ranges::stable_sort(list, {}, &Event::at_ms);
  return events;
}

constexpr std::size_t kMaxQuestionFinals = 32;

// An empty value never matches, even if the list holds an empty string: a final without an
// utteranceId reads as "" and must not be picked by it.
bool listed(const std::vector<std::string>& list, const std::string& value) {
  return !value.empty() && std::ranges::find(list, value) != list.end();
}

// The text's words between spaces (" what is a hash map "), so a search for
// another's finds whole words only, whatever the case and punctuation.
std::string spaced_words(std::string_view text) {
  // Text without words stays a single space, which question_finals() tells apart by its size of 1.
  std::string spaced = " ";
  for (const auto& word : words_of(text)) spaced += word + " ";
  return spaced;
}

// The latest finals, in time order.
std::vector<Event> latest(std::vector<Event> finals) {
  // Erases from the front: of 40 finals the oldest 8 go and the newest 32 stay.
  if (finals.size() > kMaxQuestionFinals) finals.erase(finals.begin(), finals.end() - kMaxQuestionFinals);
  return finals;
}

}  // namespace

// The record is stamped with the service's own clock; a time given by the client stays in the body
// as occurredAt, where event_from_row() looks for it.
Result<std::string> record_event(Store& store, const std::string& session_id, const std::string& record_kind,
                                 const json& body) {
  auto id = base::random_uuid();
  QUILLORA_TRY(
      store.run("INSERT INTO session_records (session_id, event_id, kind, body, created_at) VALUES (?, ?, ?, ?, ?)",
                json{session_id, id, record_kind, base::to_json_text(body), iso_now()}));
  return id;
}

json Event::to_json() const {
  json shown{{"id", id}, {"kind", kind}, {"content", content}, {"created_at", created_at}};
  // When the recogniser gave a final and how long it took over it, for the latency benches.
  if (auto decode = body.find("decodeMs"); kind == "transcript" && decode != body.end() && decode->is_number()) {
    shown["decode_ms"] = *decode;
    shown["final_at"] = recorded_at;
  }
  return shown;
}

std::optional<Event> event_from_row(const json& row) {
  // Bodies are written by record_event(), so they read back unless the file was damaged.
  auto body = base::parse_json(row["body"].get<std::string>()).value_or(json::object());
  if (!body.is_object()) body = json::object();
  // Both times start as the storage time; only created_at may be replaced below, so recorded_at
  // still tells when the record was stored.
  Event event{.row = row["row"],
              .id = row["event_id"],
              .created_at = row["created_at"],
              .recorded_at = row["created_at"],
              .body = body};
  const auto& kind = row["kind"];
  if (kind == "transcript" || kind == "context") {
    // A transcript record with no channel is dropped as well, since only an explicit "interviewer"
    // passes.
    if (kind == "transcript" && text_member(body, "channel") != "interviewer") return std::nullopt;
    event.kind = kind == "transcript" ? "transcript" : "candidate";
    event.content = text_member(body, "text");
    if (event.content.empty()) return std::nullopt;
    // Said at the time the client gave, when it reads as one.
    auto occurred = text_member(body, "occurredAt");
    if (parse_iso_ms(occurred)) event.created_at = occurred;
  } else if (kind == "hints") {
    // Unlike spoken text, a hint with empty content is kept: questions_of() still makes a question
    // of it, with no hint set.
    event.kind = "hint";
    event.content = text_member(body, "hint");
  } else if (kind == "observations") {
    event.kind = "observation";
    // An observation without a text string shows its whole body as JSON text.
    event.content =
        body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : base::to_json_text(body);
  } else {
    return std::nullopt;
  }
  // Follows created_at as settled above, so events sort by when they were said rather than stored.
  // A time that cannot be parsed counts as 0 and sorts first.
  event.at_ms = parse_iso_ms(event.created_at).value_or(0);
  return event;
}

Result<std::vector<Event>> session_events(Store& store, const std::string& session_id) {
  QUILLORA_TRY_ASSIGN(rows, store.rows(std::string("SELECT ") + kRecordColumns +
                                           " FROM session_records r WHERE r.session_id = ? ORDER BY r.id",
                                       json{session_id}));
  // operator[] adds an empty list when the session has no events to show, so that case answers an
  // empty vector and not an error. Ownership is not looked at here; account_session() settles
  // that.
  return std::move(events_by_session(rows)[session_id]);
}

Result<std::map<std::string, std::vector<Event>>> account_events(Store& store, const std::string& account_id) {
  QUILLORA_TRY_ASSIGN(rows, store.rows(std::string("SELECT ") + kRecordColumns +
                                           " FROM session_records r JOIN sessions s ON s.id = r.session_id"
                                           " WHERE s.account_id = ? ORDER BY r.id",
                                       json{account_id}));
  return events_by_session(rows);
}

json session_json(const json& row) {
  // The end time alone decides the status: null means active, and both "status" and "ended" come
  // from it.
  bool ended = !row["ended_at"].is_null();
  return json{{"id", row["id"]},
              {"mode", row["mode"]},
              {"status", ended ? "ended" : "active"},
              {"created_at", row["created_at"]},
              {"updated_at", row["updated_at"].is_null() ? row["created_at"] : row["updated_at"]},
              {"title", row["title"]},
              {"ended", ended},
              {"ended_at", row["ended_at"]},
              {"summary", row["summary"]}};
}

json note_json(const json& row, const std::vector<Event>& events) {
  auto session = session_json(row);
  auto started_ms = parse_iso_ms(row["created_at"].get<std::string>()).value_or(0);
  // Stays empty while the session runs, and the duration below is then counted up to now. A
  // session from 10:00:00 to 10:30:00 gives 1800000; an end before the start gives 0.
  auto ended_ms = row["ended_at"].is_string() ? parse_iso_ms(row["ended_at"].get<std::string>()) : std::nullopt;
  std::string transcript;
  for (const auto& event : events) {
    // Hints and observations were not spoken, so they stay out of the transcript.
    if (event.kind != "transcript" && event.kind != "candidate") continue;
    if (!transcript.empty()) transcript += '\n';
    transcript += (event.kind == "transcript" ? "Interviewer: " : "Candidate: ") + event.content;
  }
  return json{{"id", row["id"]},
              {"title", row["title"]},
              {"started_at", row["created_at"]},
              {"ended_at", row["ended_at"]},
              {"duration_ms", std::max<std::int64_t>(0, ended_ms.value_or(unix_now_ms()) - started_ms)},
              {"transcript", transcript},
              {"summary", row["summary"]},
              {"created_at", row["created_at"]},
              {"updated_at", session["updated_at"]}};
}

std::vector<Question> questions_of(const std::vector<Event>& events) {
  // Settled once for the whole list: a single hint anywhere means no final becomes a question, so
  // the same question is not listed from both sources.
  bool hints_shown = std::ranges::any_of(events, [](const Event& event) { return event.kind == "hint"; });
  std::vector<Question> questions;
  for (const auto& event : events) {
    if (hints_shown && event.kind == "hint") {
      questions.push_back(Question{.id = event.id,
                                   .text = text_member(event.body, "question"),
                                   .hint = event.content.empty() ? std::nullopt : std::optional(event.content),
                                   .at = event.created_at});
    } else if (!hints_shown && event.kind == "transcript" && reads_as_question(event.content)) {
      // Replies go to the most recent question, which is why the events must come in time order;
      // those said before the first question belong to none and are dropped.
      questions.push_back(Question{.id = event.id, .text = event.content, .at = event.created_at});
    } else if (event.kind == "candidate" && !questions.empty()) {
      auto& answer = questions.back().answer;
      answer = answer ? *answer + " " + event.content : event.content;
    }
  }
  return questions;
}

// Tries three ways from the most exact to the loosest, and the first that finds anything wins;
// results are not mixed. If none does, the answer is empty.
std::vector<Event> question_finals(const std::vector<Event>& events, const std::vector<std::string>& event_ids,
                                   const std::vector<std::string>& utterance_ids, std::string_view question) {
  std::vector<Event> finals;
  std::ranges::copy_if(events, std::back_inserter(finals),
                       [](const Event& event) { return event.kind == "transcript"; });

  // Filters first and cuts to the limit afterwards, so finals that do not match use up none of the
  // 32 places.
  auto matching = [&finals](auto matches) {
    std::vector<Event> found;
    std::ranges::copy_if(finals, std::back_inserter(found), matches);
    return latest(std::move(found));
  };
  if (auto found = matching([&](const Event& final) { return listed(event_ids, final.id); }); !found.empty()) {
    return found;
  }
  if (auto found =
          matching([&](const Event& final) { return listed(utterance_ids, text_member(final.body, "utteranceId")); });
      !found.empty()) {
    return found;
  }

  // Newer finals the question does not hold are passed over (the interviewer
  // went on speaking); the run ends at the first older one it does not hold.
  auto asked = spaced_words(question);
  // With finals A, B, C, D from oldest to newest and a question holding only B and C, D is passed
  // over, C and B are taken, and A ends the run: the result is B, C.
  std::vector<Event> run;
  for (auto final = finals.rbegin(); final != finals.rend() && run.size() < kMaxQuestionFinals; ++final) {
    // A final without words is " ", which any question would hold, hence the size test. The outer
    // spaces keep " has " from matching inside " what is a hash map ".
    auto said = spaced_words(final->content);
    if (said.size() > 1 && asked.find(said) != std::string::npos) {
      // The walk goes from newest to oldest, so putting each final in front restores time order.
      run.insert(run.begin(), *final);
    } else if (!run.empty()) {
      break;
    }
  }
  return run;
}

// The account is part of the query, so another account's session gets the same 404 as one that
// does not exist. A failed query is an internal error instead.
std::expected<json, Response> account_session(ServiceContext& context, const std::string& account_id,
                                              const std::string& session_id) {
  auto found =
      context.store.row(std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id = ? AND account_id = ?",
                        json{session_id, account_id});
  if (!found) return std::unexpected(internal_error(found.error()));
  if (!*found) return std::unexpected(error_response(404, "Session not found", "session_not_found"));
  return std::move(**found);
}

// Authentication comes first: its error is returned before any session is looked up, and the
// account it yields limits the lookup.
std::expected<OwnedSession, Response> owned_session(ServiceContext& context, const Request& request) {
  auto account = context.authenticate(request);
  if (!account) return std::unexpected(account.error());
  auto row = account_session(context, account->id, request.params.at("id"));
  if (!row) return std::unexpected(row.error());
  return OwnedSession{std::move(*account), std::move(*row)};
}

}  // namespace quillora::service
