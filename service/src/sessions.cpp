// Sessions: one per call, owned by an account, with what was recorded during
// it (interviewer finals, the user's own replies, shown hints, observations),
// shown as the session, its events and its note, and a summary of it.
#include <set>

#include "base/uuid.h"
#include "chat.h"
#include "fields.h"
#include "meetings.h"

namespace quillora::service {
namespace {

// The modes a new session may have. They differ from the template names below: "coding" and
// "behavioral" have no template of their own, and "interview" is a template but not a mode.
const std::set<std::string> kModes{"coding", "behavioral", "general", "sales", "meeting"};
constexpr std::size_t kMaxTitleCharacters = 200;

// How a summary is laid out, and what a chat model is asked to bring out.
struct SummaryTemplate {
  // Matched against the "template" query parameter, and sent back under "template" with the
  // finished note.
  std::string name;
  std::string title;
  // This and replies are section headings of the locally made summary; the chat model is not told
  // of them.
  std::string asked;
  std::string replies;
  // Used only in the prompt for the chat model, inside "Bring out ... .", so it is a phrase
  // without a capital or a full stop.
  std::string focus;
};

// Constant for the life of the program, so a pointer from find_template stays good in a summary
// job that runs after its handler has returned.
const std::vector<SummaryTemplate> kTemplates{
    {"general", "Call summary", "What was asked", "What you said", "the main points, decisions and open questions"},
    {"interview", "Interview summary", "Questions asked", "Your replies",
     "each question asked, how the candidate answered it, and what to improve"},
    {"sales", "Sales call summary", "Customer questions", "Your answers",
     "the customer's needs, their objections and the agreed next steps"},
    {"meeting", "Meeting summary", "Questions raised", "Your remarks", "decisions, action items and open questions"},
};

// The match is exact, case included. An unknown name gives null, which the summary route answers
// with a 400.
const SummaryTemplate* find_template(const std::string& name) {
  for (const auto& summary : kTemplates) {
    if (summary.name == name) return &summary;
  }
  return nullptr;
}

// Covers "general" as well: such a session gets the "interview" layout unless the query asks for
// "general" by name.
std::string template_for_mode(const std::string& mode) {
  if (mode == "sales" || mode == "meeting") return mode;
  return "interview";
}

// "### heading", then one bullet per line ("- none" without lines).
std::string section(const std::string& heading, const std::vector<std::string>& lines) {
  std::string text = "### " + heading + "\n\n";
  for (const auto& line : lines) text += "- " + line + "\n";
  return lines.empty() ? text + "- none\n" : text;
}

// The questions asked, the user's replies and the hints shown, marked as made here.
std::string local_summary(const SummaryTemplate& layout, const std::vector<Event>& events) {
  std::vector<std::string> asked, replies, hints;
  // Text and hint are tested separately because a question may lack either. Text "Why?" with hint
  // "Cost" gives "**Why?**: Cost"; without the text the hint stands alone.
  for (const auto& question : questions_of(events)) {
    if (!question.text.empty()) asked.push_back(question.text);
    if (question.hint) {
      hints.push_back(question.text.empty() ? *question.hint : "**" + question.text + "**: " + *question.hint);
    }
  }
  for (const auto& event : events) {
    if (event.kind == "candidate") replies.push_back(event.content);
  }
  // A section ends with a single newline, so the "\n" put between sections makes the blank line
  // before the next heading.
  return "## " + layout.title +
         "\n\n_[local] Made from the call's text by this service, without a language model._\n\n" +
         section(layout.asked, asked) + "\n" + section(layout.replies, replies) + "\n" + section("Hints shown", hints);
}

// Keeps the summary on the session and answers {note, template}.
Response save_summary(ServiceContext& context, json row, const std::vector<Event>& events, const std::string& summary,
                      const std::string& template_name) {
  // row is this call's own copy. It takes the new summary and time so that note_json describes the
  // session as just stored, without reading it again.
  row["summary"] = summary;
  row["updated_at"] = iso_now();
  // Replaces any earlier summary; asking again, perhaps with another template, keeps only the
  // latest one.
  auto saved = context.store.run("UPDATE sessions SET summary = ?, updated_at = ? WHERE id = ?",
                                 json{summary, row["updated_at"], row["id"]});
  if (!saved) return internal_error(saved.error());
  return json_response(200, json{{"note", note_json(row, events)}, {"template", template_name}});
}

}  // namespace

void add_session_routes(HttpServer& server, ServiceContext& context) {
  // The handlers below keep context by reference, so it must outlive the server they are
  // registered on. The two routes on this bare path authenticate the caller themselves; the ones
  // on a single session get it through for_session or owned_session.
  const auto sessions = context.config.base_path + "/api/sessions";

  server.route("POST", sessions, [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    auto body = request.optional_object_body();
    if (!body) return body.error();
    Fields fields(*body);
    auto mode = fields.text("mode", 64).value_or("general");
    auto title = fields.text("title", kMaxTitleCharacters).value_or("");
    // Asked after the fields have been read and before they are used, because value_or has by then
    // put a default in place of a value that was not delivered.
    if (const auto& problem = fields.problem()) return bad_request(*problem);
    if (!kModes.contains(mode)) return error_response(400, "Unknown mode " + mode, "invalid_mode");
    auto now = iso_now();
    // Built by hand so the answer needs no read after the INSERT. It has to carry what
    // session_json looks at, including ended_at and summary, which the INSERT leaves out.
    json row{{"id", base::random_uuid()}, {"mode", mode},        {"title", title},    {"created_at", now},
             {"updated_at", now},         {"ended_at", nullptr}, {"summary", nullptr}};
    auto stored = context.store.run(
        "INSERT INTO sessions (id, account_id, mode, title, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        json{row["id"], account->id, mode, title, now, now});
    if (!stored) return internal_error(stored.error());
    return json_response(201, session_json(row));
  });

  server.route("GET", sessions, [&context](Request& request) {
    auto account = context.authenticate(request);
    if (!account) return account.error();
    // rowid breaks the tie between sessions with the same created_at, so the later one inserted
    // still comes first.
    auto rows = context.store.rows(std::string("SELECT ") + kSessionColumns +
                                       " FROM sessions WHERE account_id = ? ORDER BY created_at DESC, rowid DESC",
                                   json{account->id});
    if (!rows) return internal_error(rows.error());
    // Reads the events of the whole account once, instead of running a query for each session in
    // the loop.
    auto events = account_events(context.store, account->id);
    if (!events) return internal_error(events.error());
    json list = json::array(), notes = json::array();
    for (const auto& row : *rows) {
      // Both lists are filled from the same row, so the note at an index belongs to the session at
      // that index.
      list.push_back(session_json(row));
      notes.push_back(note_json(row, (*events)[row["id"].get<std::string>()]));
    }
    return json_response(200, json{{"sessions", list}, {"notes", notes}});
  });

  server.route(
      "GET", sessions + "/{id}", for_session(context, [&context](Request&, const OwnedSession& owned) {
        // The events are loaded once and serve both the list and the note, so the two agree within
        // one answer.
        auto events = session_events(context.store, owned.row["id"]);
        if (!events) return internal_error(events.error());
        json list = json::array();
        for (const auto& event : *events) list.push_back(event.to_json());
        return json_response(
            200, json{{"session", session_json(owned.row)}, {"events", list}, {"note", note_json(owned.row, *events)}});
      }));

  server.route("DELETE", sessions + "/{id}", for_session(context, [&context](Request&, const OwnedSession& owned) {
                 auto deleted = context.store.run("DELETE FROM sessions WHERE id = ?", json{owned.row["id"]});
                 if (!deleted) return internal_error(deleted.error());
                 return json_response(200, json{{"deleted", true}});
               }));

  server.route("POST", sessions + "/{id}/end", for_session(context, [&context](Request&, const OwnedSession& owned) {
                 auto now = iso_now();
                 // COALESCE keeps the first end time, so a repeated call is harmless: ended at
                 // 10:00 and again at 10:05, the session keeps 10:00 as ended_at while updated_at
                 // moves to 10:05.
                 auto ended = context.store.run(
                     "UPDATE sessions SET ended_at = COALESCE(ended_at, ?), updated_at = ? WHERE id = ?",
                     json{now, now, owned.row["id"]});
                 if (!ended) return internal_error(ended.error());
                 return json_response(200, json{{"ended", true}});
               }));

  // The user's own reply, heard on the microphone channel.
  server.route("POST", sessions + "/{id}/context",
               for_session(context, [&context](Request& request, const OwnedSession& owned) {
                 auto body = request.object_body();
                 if (!body) return body.error();
                 Fields fields(*body);
                 // A missing text becomes "", so missing and empty text meet the same check below.
                 auto text = fields.text("text").value_or("");
                 auto utterance_id = fields.text("utteranceId", 128);
                 auto occurred_at = fields.text("occurredAt", 64);
                 auto role = fields.text("role", 32).value_or("candidate");
                 auto source = fields.text("source", 32).value_or("microphone");
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (text.empty()) return bad_request("text is required");
                 // Taken once, so a reply without occurredAt gets exactly the same value for both
                 // times. A time sent by the client is kept as given, next to the server's own.
                 auto server_time = iso_now();
                 json reply{{"text", text},
                            {"utteranceId", utterance_id ? json(*utterance_id) : json(nullptr)},
                            {"occurredAt", occurred_at.value_or(server_time)},
                            {"serverOccurredAt", server_time}};
                 // Copied before role and source are added: these two are stored with the event
                 // but not sent back.
                 json kept = reply;
                 kept["role"] = role;
                 kept["source"] = source;
                 auto saved = record_event(context.store, owned.row["id"], "context", kept);
                 if (!saved) return internal_error(saved.error());
                 // Added only after the event is stored, so saved and eventId are in the answer
                 // but not in the stored event.
                 reply["saved"] = true;
                 reply["eventId"] = *saved;
                 return json_response(200, reply);
               }));

  // The two routes differ only in kind, which is both the last part of the path and the kind
  // passed to record_event.
  for (const char* kind : {"observations", "hints"}) {
    server.route(
        "POST", sessions + "/{id}/" + kind,
        for_session(context, [&context, kind = std::string(kind)](Request& request, const OwnedSession& owned) {
          auto body = request.object_body();
          if (!body) return body.error();
          // The body is handed over as it came; the only demand made here is that it is a JSON
          // object.
          auto saved = record_event(context.store, owned.row["id"], kind, *body);
          if (!saved) return internal_error(saved.error());
          return json_response(200, json{{"recorded", true}, {"eventId", *saved}});
        }));
  }

  // A Markdown summary: from the configured chat model (off the server's loop), else made here.
  server.later_route("POST", sessions + "/{id}/summary", [&context](Request& request, Reply reply) {
    // This route answers through reply and not by return value, so each way out has to call reply,
    // or the client would be left waiting.
    auto owned = owned_session(context, request);
    if (!owned) return reply(owned.error());
    // A template named in the query wins over the one for the session's mode. An empty name in the
    // query is not replaced by the default and ends as unknown.
    auto chosen = request.query.contains("template") ? request.query.at("template")
                                                     : template_for_mode(owned->row["mode"].get<std::string>());
    const auto* layout = find_template(chosen);
    if (!layout) return reply(error_response(400, "Unknown template " + chosen, "invalid_template"));
    auto events = session_events(context.store, owned->row["id"]);
    if (!events) return reply(internal_error(events.error()));
    auto note = note_json(owned->row, *events);
    // Checked before either way of summarising, so a session with no transcript costs no model
    // call and keeps the summary it had.
    if (note["transcript"].get_ref<const std::string&>().empty()) {
      return reply(error_response(422, "Nothing was said in this session", "summary_empty"));
    }
    // No endpoint is configured, so the summary is put together and saved right here, within the
    // handler.
    if (context.config.chat.url.empty()) {
      return reply(save_summary(context, owned->row, *events, local_summary(*layout, *events), layout->name));
    }
    auto system = "Summarise this call for the user in Markdown, under the heading \"## " + layout->title +
                  "\". Bring out " + layout->focus + ". Use only what the transcript says.";
    // The job may run after this handler has returned, so it owns its row, events, prompt and
    // transcript. events is moved only now, after the note and the local branch have used it;
    // context and layout are merely referred to and outlive the job's request.
    reply_off_server(reply, [&context, row = owned->row, events = std::move(*events), layout, system,
                             transcript = note["transcript"].get<std::string>()] {
      auto summary = chat_answer(context.config.chat, system, transcript);
      // Returns before save_summary, so a failed model call leaves an earlier summary in place.
      if (!summary) return error_response(502, "The summary could not be made: " + summary.error(), "summary_failed");
      return save_summary(context, row, events, *summary, layout->name);
    });
  });
}

}  // namespace quillora::service
