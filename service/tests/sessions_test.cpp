#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "loopback_http.h"
#include "meeting_fixture.h"

namespace quillora::service::testing {
namespace {

using Sessions = TwoAccounts;

// "2026-12-15T18:22:04.123Z" in milliseconds since the epoch.
std::int64_t unix_ms(const std::string& iso) {
  // Needs all seven fields, so a time without a fraction fails the expectation. The fraction is
  // read as a whole number and must have three digits: ".123" is 123 ms, but ".5" would count as
  // 5.
  std::tm utc{};
  int milliseconds = 0;
  EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                        &utc.tm_min, &utc.tm_sec, &milliseconds),
            7)
      << iso;
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm then
  // reads the fields as UTC, whatever the time zone of the machine.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::int64_t{timegm(&utc)} * 1000 + milliseconds;
}

// Keeps order and repeats, so one comparison checks both which events came back and how they were
// sorted.
std::vector<std::string> kinds_of(const json& events) {
  std::vector<std::string> kinds;
  for (const auto& event : events) kinds.push_back(event["kind"]);
  return kinds;
}

TEST_F(Sessions, ACallIsCreatedRecordedEndedAndListed) {
  auto created = post("/api/sessions", json{{"mode", "behavioral"}, {"title", "Design review"}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto session = created.json_body();
  EXPECT_EQ(session["title"], "Design review");
  EXPECT_EQ(session["status"], "active");
  EXPECT_EQ(session["ended"], false);
  EXPECT_EQ(session["updated_at"], session["created_at"]);
  std::string id = session["id"];
  auto path = "/api/sessions/" + id;

  // Posted before the question's final is kept, said after it: events follow the time said.
  auto reply = post(path + "/context", json{{"role", "candidate"},
                                            {"source", "microphone"},
                                            {"text", "I led the migration"},
                                            {"utteranceId", "2#u1"},
                                            {"occurredAt", "2020-01-01T10:00:05.500Z"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json_body()["saved"], true);
  EXPECT_EQ(reply.json_body()["text"], "I led the migration");
  EXPECT_EQ(reply.json_body()["occurredAt"], "2020-01-01T10:00:05.500Z");
  EXPECT_TRUE(reply.json_body()["serverOccurredAt"].is_string());
  // The returned id is compared with the first event's below, which ties the stored transcript to
  // this call.
  auto final_id = interviewer(id, "Tell me about a migration", "2020-01-01T10:00:00Z");
  EXPECT_EQ(
      post(path + "/hints", json{{"key", "v2:x-e1"}, {"question", "Tell me about a migration"}, {"hint", "Scope"}})
          .json_body()["recorded"],
      true);
  EXPECT_EQ(post(path + "/observations", json{{"kind", "visible_answer"}, {"latency_ms", 900}}).json_body()["recorded"],
            true);
  EXPECT_EQ(post(path + "/observations", json{{"text", "Screen shared"}}).json_body()["recorded"], true);

  auto read = get(path).json_body();
  EXPECT_EQ(read["session"]["mode"], "behavioral");
  auto events = read["events"];
  // The transcript, said at 10:00:00, comes before the reply said at 10:00:05.5 though it was
  // posted later. The hint and the observations were posted without a time of their own and follow
  // in the order posted.
  EXPECT_EQ(kinds_of(events),
            (std::vector<std::string>{"transcript", "candidate", "hint", "observation", "observation"}));
  // The whole object is compared, so a field added to transcript events, or dropped from them,
  // fails here until this list is changed too.
  EXPECT_EQ(events[0], json({{"id", final_id},
                             {"kind", "transcript"},
                             {"content", "Tell me about a migration"},
                             {"created_at", "2020-01-01T10:00:00Z"},
                             {"decode_ms", 40},
                             {"final_at", "2020-01-01T10:00:00Z"}}));
  EXPECT_EQ(events[1]["created_at"], "2020-01-01T10:00:05.500Z");
  EXPECT_EQ(events[2]["content"], "Scope");
  // An observation without a text has its whole body as JSON in content, while one with a text has
  // just that text. Parsing it first keeps the order of the keys from mattering.
  EXPECT_EQ(json::parse(events[3]["content"].get<std::string>()),
            json({{"kind", "visible_answer"}, {"latency_ms", 900}}));
  EXPECT_EQ(events[4]["content"], "Screen shared");
  // 36 characters is the length of a UUID as text: 32 hex digits and 4 hyphens.
  for (const auto& event : events) EXPECT_EQ(event["id"].get<std::string>().size(), 36u) << event;
  auto note = read["note"];
  EXPECT_EQ(note["id"], id);
  EXPECT_EQ(note["title"], "Design review");
  // Only what was said goes into the transcript, in the order said; the hint and the observations
  // stay out.
  EXPECT_EQ(note["transcript"], "Interviewer: Tell me about a migration\nCandidate: I led the migration");
  EXPECT_TRUE(note["ended_at"].is_null());
  // The call is still running, so the length cannot be known exactly; it is pinned down after the
  // end below.
  EXPECT_GE(note["duration_ms"].get<std::int64_t>(), 0);

  EXPECT_EQ(post(path + "/end").json_body()["ended"], true);
  read = get(path).json_body();
  EXPECT_EQ(read["session"]["status"], "ended");
  EXPECT_EQ(read["session"]["ended"], true);
  EXPECT_EQ(read["note"]["ended_at"], read["session"]["ended_at"]);
  EXPECT_EQ(read["session"]["updated_at"], read["session"]["ended_at"]);
  // The length runs from the session's creation to its end. The spoken times, set in 2020, must
  // not stretch it.
  EXPECT_EQ(read["note"]["duration_ms"], unix_ms(read["session"]["ended_at"]) - unix_ms(read["session"]["created_at"]));

  auto newer = new_session("Later call");
  auto list = get("/api/sessions").json_body();
  ASSERT_EQ(list["sessions"].size(), 2u);
  ASSERT_EQ(list["notes"].size(), 2u);
  // Newest first in both lists. The older note must equal the one read on its own, so list and
  // single read have to give the same fields.
  EXPECT_EQ(list["sessions"][0]["id"], newer);
  EXPECT_EQ(list["notes"][0]["id"], newer);
  EXPECT_EQ(list["notes"][0]["transcript"], "");
  EXPECT_EQ(list["notes"][1], read["note"]);

  EXPECT_EQ(call("DELETE", path).json_body()["deleted"], true);
  EXPECT_EQ(get(path).status, 404);
  // Deleting one session leaves the other in the list and still readable.
  EXPECT_EQ(get("/api/sessions").json_body()["sessions"].size(), 1u);
  EXPECT_EQ(get("/api/sessions/" + newer + "/screen-artifacts").json_body(), json({{"artifacts", json::array()}}));
}

TEST_F(Sessions, ALocalSummaryListsQuestionsRepliesAndHintsInTheChosenTemplate) {
  auto id = new_session("", "coding");
  auto path = "/api/sessions/" + id + "/summary";
  // A session with nothing recorded is refused with 422 rather than given an empty summary.
  auto empty = post(path);
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.json_body()["code"], "summary_empty");

  hint(id, "What is a hash map?", "Keys to values, constant lookup");
  reply(id, "It maps keys to values");
  auto made = post(path);
  ASSERT_EQ(made.status, 200) << made.body;
  // The session's mode is "coding", which has no template of its own name here: it is summed up as
  // an interview.
  EXPECT_EQ(made.json_body()["template"], "interview");
  std::string summary = made.json_body()["note"]["summary"];
  // Only these parts are looked for, so the wording around them may change freely. Each heading is
  // checked together with its first entry, which also fixes the blank line between them.
  for (const char* part :
       {"## Interview summary", "[local]", "### Questions asked\n\n- What is a hash map?",
        "### Your replies\n\n- It maps keys to values", "**What is a hash map?**: Keys to values, constant lookup"}) {
    EXPECT_NE(summary.find(part), std::string::npos) << part << " in\n" << summary;
  }
  auto read = get("/api/sessions/" + id).json_body();
  // The summary is kept with the session, and the note and the session must show the same text.
  EXPECT_EQ(read["note"]["summary"], summary);
  EXPECT_EQ(read["session"]["summary"], summary);

  struct Case {
    std::string mode, query, template_name, heading;
  };
  // The mode picks the template unless the query names one: "behavioral" with ?template=general
  // gives the general heading. Each session gets a reply first, since an empty one would answer
  // 422.
  for (const auto& c : std::vector<Case>{{"sales", "", "sales", "## Sales call summary"},
                                         {"meeting", "", "meeting", "## Meeting summary"},
                                         {"behavioral", "?template=general", "general", "## Call summary"}}) {
    auto other = new_session("", c.mode);
    reply(other, "We agreed on the plan");
    auto answer = post("/api/sessions/" + other + "/summary" + c.query).json_body();
    EXPECT_EQ(answer["template"], c.template_name) << c.mode;
    EXPECT_TRUE(answer["note"]["summary"].get<std::string>().starts_with(c.heading)) << answer;
  }
  // This session has content, so the refusal can only be about the template's name.
  auto unknown = post(path + "?template=poem");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json_body()["code"], "invalid_template");
}

TEST_F(Sessions, AnotherAccountsSessionIsNotFound) {
  auto id = new_session();
  // Practice items are made from the session's content, so the hint comes first. A real item id is
  // needed for the last two routes: with a made-up one, a 404 could mean the item and not the
  // session.
  hint(id, "What is a hash map?", "Keys to values");
  auto practice = post("/api/sessions/" + id + "/debrief/practice").json_body()["practice"];
  std::string item = practice["items"][0]["id"];
  const std::string base = "/api/sessions/" + id;
  // One body carries the fields that several routes read, so that a refusal comes from the
  // session's owner and not from a missing field.
  const json held{{"practice_created_at", practice["created_at"]}, {"answer", "x"}, {"text", "x"}};
  for (const auto& [method, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"GET", ""},
                                                        {"DELETE", ""},
                                                        {"POST", "/end"},
                                                        {"POST", "/context"},
                                                        {"POST", "/hints"},
                                                        {"POST", "/observations"},
                                                        {"POST", "/summary"},
                                                        {"GET", "/debrief"},
                                                        {"PUT", "/debrief/marks"},
                                                        {"POST", "/debrief/grade"},
                                                        {"POST", "/debrief/practice"},
                                                        {"POST", "/debrief/practice/" + item + "/assess"},
                                                        {"POST", "/debrief/practice/" + item + "/voice-token"}}) {
    auto answer = service.call(method, service.base() + base + suffix,
                               method == "GET" || method == "DELETE" ? json(nullptr) : held, other_key);
    // Both the status and the code are checked on each route, so a 404 for an unknown route or
    // item would not pass as this one.
    EXPECT_EQ(answer.status, 404) << method << suffix;
    EXPECT_EQ(answer.json_body()["code"], "session_not_found") << method << suffix;
  }
  EXPECT_TRUE(
      service.call("GET", service.base() + "/api/sessions", nullptr, other_key).json_body()["sessions"].empty());
  // The owner can still read the session, so the other account's DELETE above changed nothing.
  EXPECT_EQ(get(base).status, 200);
  EXPECT_EQ(post("/api/sessions", json{{"mode", "karaoke"}}).status, 400);
}

TEST(SessionSummary, AConfiguredChatModelWritesItAndItsFailureIs502) {
  quillora::testing::HttpTestServer model;
  // In this raw string \n stays two characters, a JSON escape. The service decodes it, which is
  // why the summary expected below holds a real line break.
  model.answer(200, R"({"choices":[{"message":{"role":"assistant","content":"## Interview summary\n- hash maps"}}]})");
  // The settings reach the service as environment variables when it starts, so the model server
  // must be listening first for its port to be known.
  ServiceProcess service(ServiceProcess::Settings{
      {"QUILLORA_CHAT_URL", "http://127.0.0.1:" + std::to_string(model.port()) + "/v1/chat/completions"},
      {"QUILLORA_CHAT_MODEL", "test-model"},
      {"QUILLORA_CHAT_KEY", "sk-test"}});
  auto key = service.login();
  std::string id =
      service.call("POST", service.base() + "/api/sessions", json{{"mode", "sales"}}, key).json_body()["id"];
  // Posted without a role; the prompt checked below shows it as said by the candidate.
  service.call("POST", service.base() + "/api/sessions/" + id + "/context", json{{"text", "It maps keys"}}, key);

  auto made = service.call("POST", service.base() + "/api/sessions/" + id + "/summary", json::object(), key);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json_body()["note"]["summary"], "## Interview summary\n- hash maps");
  EXPECT_EQ(made.json_body()["template"], "sales");
  auto request = model.last_request();
  EXPECT_NE(request.find("Authorization: Bearer sk-test"), std::string::npos);
  // The recorded request is raw HTTP text. The body starts after the blank line that ends the
  // headers, and 4 is the length of that "\r\n\r\n".
  auto body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["model"], "test-model");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"][1]["content"], "Candidate: It maps keys");

  // Three ways to fail: an error status, valid JSON without a choice, and a body that is not JSON.
  // The last two arrive with status 200, so the service has to look at the content and not just
  // the status.
  for (const auto& [status, answer] : std::vector<std::pair<int, std::string>>{
           {500, R"({"error":"overloaded"})"}, {200, R"({"choices":[]})"}, {200, "not json"}}) {
    model.answer(status, answer);
    auto failed = service.call("POST", service.base() + "/api/sessions/" + id + "/summary", json::object(), key);
    EXPECT_EQ(failed.status, 502) << answer;
    EXPECT_EQ(failed.json_body()["code"], "summary_failed") << answer;
  }
  // The last good summary stays.
  EXPECT_EQ(service.call("GET", service.base() + "/api/sessions/" + id, nullptr, key).json_body()["note"]["summary"],
            "## Interview summary\n- hash maps");
}

// A database that the first version left (no event ids, titles, debriefs or
// search) is brought up to date at start, its old records included.
TEST(SessionStore, AnOlderDatabaseGetsEventIdsTitlesAndSearch) {
  ServiceProcess service;
  auto key = service.login();
  std::string id =
      service.call("POST", service.base() + "/api/sessions", json{{"mode", "general"}}, key).json_body()["id"];
  // The current service has made the database and the session; it must be gone before the tables
  // are changed beneath it.
  service.kill_now();
  {
    // The block closes this connection before the service starts again on the same file.
    ServiceDatabase db(service);
    // Triggers and indexes go before the columns, because SQLite refuses to drop a column that one
    // of them still uses. Deleting the row of version 2 makes the next start bring the database up
    // to date again.
    for (const char* statement :
         {"DROP TRIGGER spoken_text_add", "DROP TRIGGER spoken_text_remove", "DROP TRIGGER session_records_touch",
          "DROP TABLE spoken_text", "DROP TABLE debriefs", "DROP INDEX session_records_by_event",
          "DROP INDEX session_records_by_session", "ALTER TABLE session_records DROP COLUMN event_id",
          "ALTER TABLE sessions DROP COLUMN title", "ALTER TABLE sessions DROP COLUMN updated_at",
          "DELETE FROM _quillora_migrations WHERE version = 2"}) {
      db.run(statement);
    }
    // These are the kinds as stored; read back, "context" becomes "candidate" and "hints" becomes
    // "hint". The spoken records carry their time in the body, while the created_at of 2999 is one
    // no clock could supply, so finding it in updated_at proves it came from the records.
    for (const auto& [kind, body] : std::vector<std::pair<std::string, json>>{
             {"transcript",
              {{"channel", "interviewer"}, {"text", "What is a hash map"}, {"occurredAt", "2020-01-01T10:00:00Z"}}},
             {"context", {{"text", "A table of keys and values"}, {"occurredAt", "2020-01-01T10:00:04Z"}}},
             {"hints", {{"question", "What is a hash map"}, {"hint", "Keys to values"}}}}) {
      db.run(
          "INSERT INTO session_records (session_id, kind, body, created_at) VALUES (?, ?, ?, '2999-01-01T00:00:00Z')",
          {id, kind, body.dump()});
    }
  }
  // The service now listens on another port; base() is called afresh each time and so follows it.
  service.restart();
  key = service.login();
  auto read = service.call("GET", service.base() + "/api/sessions/" + id, nullptr, key).json_body();
  EXPECT_EQ(read["session"]["title"], "");
  EXPECT_EQ(read["session"]["updated_at"], "2999-01-01T00:00:00Z");  // its last record's time
  ASSERT_EQ(kinds_of(read["events"]), (std::vector<std::string>{"transcript", "candidate", "hint"}));
  std::set<std::string> ids;
  for (const auto& event : read["events"]) {
    std::string event_id = event["id"];
    EXPECT_TRUE(g_uuid_string_is_valid(event_id.c_str())) << event_id;
    // Counting from 0, character 14 of a UUID is its version digit, after 8 digits, a hyphen, 4
    // digits and a hyphen. 4 marks a random one.
    EXPECT_EQ(event_id[14], '4') << event_id;
    ids.insert(event_id);
  }
  // A set drops repeats, so three ids means each old record got its own.
  EXPECT_EQ(ids.size(), 3u);
  auto found = service.call("POST", service.base() + "/api/memory/search", json{{"query", "keys"}}, key).json_body();
  // The hint "Keys to values" holds the word as well, yet only the spoken reply is found: old
  // speech is searchable after the update, and hints stay out.
  ASSERT_EQ(found["items"].size(), 1u) << found;
  EXPECT_EQ(found["items"][0]["event_id"], read["events"][1]["id"]);
}

}  // namespace
}  // namespace quillora::service::testing
