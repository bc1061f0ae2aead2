// Search across meetings: words in any script, quotes that are code-point
// windows of what was said, pages, answers that cite only the chosen meetings,
// sources, and another account's text never shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "meeting_fixture.h"

namespace quillora::service::testing {
namespace {

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Counts code points and not bytes: "🙂" is four bytes but counts as 1, the unit in which the
// service gives start and end.
long code_points(const std::string& text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

// Turns the code-point offsets into byte pointers and copies what lies between; end is exclusive
// and must not pass the end of the text.
std::string code_point_slice(const std::string& text, long start, long end) {
  const char* from = g_utf8_offset_to_pointer(text.c_str(), start);
  return std::string(from, static_cast<std::size_t>(g_utf8_offset_to_pointer(text.c_str(), end) - from));
}

// search() and ask() expect a 200 and hand back the parsed body, while source() returns the raw
// answer because its tests look at refusals too.
class Memory : public TwoAccounts {
 protected:
  // The offset is JSON so that a page's next_offset can be passed straight back in. An empty `as`
  // means the fixture's own account.
  json search(const std::string& query, json offset = 0, const std::string& as = "") {
    auto answer = service.call("POST", service.base() + "/api/memory/search",
                               json{{"query", query}, {"offset", offset}}, as.empty() ? key : as);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json_body();
  }
  json ask(const std::string& question, const std::vector<std::string>& sessions) {
    auto answer = post("/api/memory/ask", json{{"question", question}, {"session_ids", sessions}, {"consent", true}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json_body();
  }
  ServiceProcess::Answer source(const json& locator, const std::string& as = "") {
    return service.call("POST", service.base() + "/api/memory/source", locator, as.empty() ? key : as);
  }
};

// Each text is searched by a word it alone holds, and the quote must be the exact slice that its
// start and end describe.
TEST_F(Memory, QuotesAreCodePointWindowsAroundTheFirstMatch) {
  auto id = new_session("Разбор 🙂");
  struct Case {
    std::string content, query;
    long start, end;  // -1: to the end
  };
  // A quote is at most 240 code points and starts up to 80 before the match. "Ёж 🙂 " is 5 code
  // points, so "migration" stands at 500 and the window is 420 to 660. "finale" stands at 600 in a
  // text of 606, so the window is pulled back to 366 to stay 240 long. A match at the very start
  // gives 0 to 240, and a short text is quoted whole.
  const std::vector<Case> cases{
      {"Мы перенесли базу данных без простоя 🙂", "ПРОСТОЯ", 0, -1},
      {"Эмодзи 🙂👍 и слово кэш", "кэш", 0, -1},
      {repeated("Ёж 🙂 ", 100) + "migration" + repeated(" слово", 100), "migration", 420, 660},
      {repeated("a🙂 ", 200) + "finale", "finale", 366, 606},
      {"Ключ " + repeated("x", 500), "ключ", 0, 240},
  };
  // Keyed by query, so the queries in the table must differ from one another.
  std::map<std::string, std::string> events;
  for (const auto& c : cases) events[c.query] = reply(id, c.content);
  for (const auto& c : cases) {
    auto found = search(c.query);
    ASSERT_EQ(found["items"].size(), 1u) << c.query << found;
    auto item = found["items"][0];
    // Resolves the -1 of the short texts to their full length in code points.
    long end = c.end < 0 ? code_points(c.content) : c.end;
    EXPECT_EQ(item["start"], c.start) << c.query;
    EXPECT_EQ(item["end"], end) << c.query;
    std::string quote = item["quote"];
    EXPECT_EQ(quote, code_point_slice(c.content, c.start, end)) << c.query;
    EXPECT_EQ(code_points(quote), end - c.start);
    EXPECT_EQ(item["id"], events[c.query]);
    EXPECT_EQ(item["event_id"], events[c.query]);
    EXPECT_EQ(item["session_id"], id);
    EXPECT_EQ(item["source"], "candidate_audio");
    EXPECT_EQ(item["title"], "Разбор 🙂");
    EXPECT_EQ(item["version"].get<std::string>().size(), 64u);
    EXPECT_TRUE(item["at"].is_string() && item["session_started_at"].is_string());
    EXPECT_TRUE(found["next_offset"].is_null());
    EXPECT_EQ(found["window_limited"], false);
  }
  // Kept only after the loop: "кэш" is also the start of "кэшированием", so an earlier insert
  // would give that case two items instead of one.
  auto said = interviewer(id, "Какой у вас опыт с кэшированием", "2020-01-01T10:00:00Z");
  auto heard = search("кэширова")["items"];
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["event_id"], said);
  EXPECT_EQ(heard[0]["source"], "call_audio");
  // The time is the one the words were spoken at, not the time the row was written.
  EXPECT_EQ(heard[0]["at"], "2020-01-01T10:00:00Z");
}

// With 45 matches in two meetings, the pages hold 20, 20 and 5 items, and the last one answers a
// null next_offset.
TEST_F(Memory, PagesGoNewestMeetingFirstAndStopAtTheWindow) {
  auto older = new_session();
  for (int i = 0; i < 25; ++i) reply(older, "kafka topic " + std::to_string(i));
  auto newer = new_session();
  for (int i = 0; i < 20; ++i) reply(newer, "kafka partition " + std::to_string(i));

  std::vector<std::string> said;
  json offset = 0;
  for (const auto& [next, size] : std::vector<std::pair<json, std::size_t>>{{20, 20}, {40, 20}, {nullptr, 5}}) {
    auto page = search("Kafka", offset);
    EXPECT_EQ(page["items"].size(), size);
    EXPECT_EQ(page["next_offset"], next);
    EXPECT_EQ(page["window_limited"], false);
    // Quotes are gathered across pages, so an item repeated or lost at a page border shows up in
    // the comparison below.
    for (const auto& item : page["items"]) said.push_back(item["quote"]);
    offset = next;
  }
  // The newer meeting comes first, but inside a meeting the lines keep the order in which they
  // were said.
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back("kafka partition " + std::to_string(i));
  for (int i = 0; i < 25; ++i) expected.push_back("kafka topic " + std::to_string(i));
  EXPECT_EQ(said, expected);
  EXPECT_EQ(search("kafka topic 7")["items"].size(), 1u);  // every word must match

  // More matches than the pages reach (offset 500 at most).
  auto busy = new_session();
  {
    ServiceDatabase db(service);
    // One transaction spares a commit for each of the 530 rows, and the service sees none of them
    // until COMMIT. The block then closes this connection before the searches start.
    db.run("BEGIN");
    for (int i = 0; i < 530; ++i)
      keep_interviewer_final(db, busy, "zookeeper node " + std::to_string(i), "2020-01-01T10:00:00Z");
    db.run("COMMIT");
  }
  struct Window {
    int offset;
    json next;
  };
  // The last allowed offset, 500, reaches matches 500 to 519, so 10 of the 530 stay out of reach.
  // That page has no next one, and window_limited tells the caller that the list was cut.
  for (const auto& [at, next] : std::vector<Window>{{480, 500}, {500, nullptr}}) {
    auto page = search("zookeeper", at);
    EXPECT_EQ(page["items"].size(), 20u) << at;
    EXPECT_EQ(page["next_offset"], next) << at;
    EXPECT_EQ(page["window_limited"], true) << at;
  }
  // One past the limit, negative, a string and a fraction: each is refused rather than clamped or
  // converted.
  for (const auto& bad : {json(501), json(-1), json("5"), json(2.5)}) {
    auto refused = post("/api/memory/search", json{{"query", "kafka"}, {"offset", bad}});
    EXPECT_EQ(refused.status, 400) << bad;
  }
}

// Each word counts once, at most 32 of them, and a one-letter word is a word
// of its own rather than the start of every word with that letter.
TEST_F(Memory, OneLetterRepeatedAndSurplusWordsAreBounded) {
  auto id = new_session();
  const std::string in_c = "we wrote the parser in C", cache = "the cache stayed cold";
  std::string numbered, surplus;
  for (int i = 1; i <= 40; ++i) {
    char word[8];
    // Two digits keep the words the same length; as "k1" the first would also be a prefix of
    // "k10". Four characters and the terminator fit the buffer.
    std::snprintf(word, sizeof word, "k%02d ", i);
    (i <= 32 ? numbered : surplus) += word;
  }
  // Drops the trailing space so that the quote can equal the text that was sent.
  numbered.pop_back();
  for (const auto& said : {in_c, cache, numbered}) reply(id, said);

  struct Case {
    const char* why;
    std::string query;
    std::vector<std::string> found;
  };
  // "c" must find only the line with a separate "C", although "cache" and "cold" begin with that
  // letter. In the last case the kept line holds k01 to k32 only: since all counted words must
  // match, it is found only if k33 to k40 are ignored.
  const Case cases[] = {
      {"a one-letter word", "c", {in_c}},
      {"a one-letter word 150 times", repeated("c ", 150), {in_c}},
      {"a longer word is still a prefix", "cach", {cache}},
      {"one word in several cases", "cache Cache CACHE cache", {cache}},
      {"words past the first 32", numbered + " " + surplus, {numbered}},
  };
  for (const auto& c : cases) {
    auto found = search(c.query);
    std::vector<std::string> quotes;
    for (const auto& item : found["items"]) quotes.push_back(item["quote"]);
    EXPECT_EQ(quotes, c.found) << c.why;
  }
}

// The word "roadmap" is put into one meeting as a reply, a hint, an observation and a microphone
// transcript, and into another account's meeting; only the caller's reply may come back.
TEST_F(Memory, SearchShowsOnlyTheCallersOwnWordsAndForgetsDeletedMeetings) {
  auto mine = new_session();
  reply(mine, "the secret roadmap");
  hint(mine, "What is on the roadmap?", "roadmap hint");
  post("/api/sessions/" + mine + "/observations", json{{"text", "roadmap observation"}});
  {
    ServiceDatabase db(service);
    // Written by hand because keep_interviewer_final() always stores the interviewer channel, and
    // this row needs the candidate one.
    db.run(
        "INSERT INTO session_records (session_id, event_id, kind, body, created_at) VALUES (?, ?, 'transcript', ?, ?)",
        {mine, base::random_uuid(),
         json{{"channel", "candidate"}, {"text", "roadmap from the microphone stream"}}.dump(),
         "2020-01-01T10:00:00Z"});
  }
  std::string theirs =
      service.call("POST", service.base() + "/api/sessions", json{{"mode", "general"}}, other_key).json_body()["id"];
  service.call("POST", service.base() + "/api/sessions/" + theirs + "/context", json{{"text", "eve's roadmap"}},
               other_key);

  auto found = search("roadmap")["items"];
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["quote"], "the secret roadmap");
  auto seen_by_other = search("roadmap", 0, other_key)["items"];
  ASSERT_EQ(seen_by_other.size(), 1u);
  EXPECT_EQ(seen_by_other[0]["quote"], "eve's roadmap");
  // "secret" occurs only in the first account's meeting, so a hit here would mean that the search
  // crossed accounts.
  EXPECT_TRUE(search("secret", 0, other_key)["items"].empty());

  call("DELETE", "/api/sessions/" + mine);
  EXPECT_TRUE(search("roadmap")["items"].empty());
  EXPECT_EQ(search("roadmap", 0, other_key)["items"].size(), 1u);
  // Looks in the text index itself: a search could come back empty merely because the meeting is
  // gone, while its words were still stored. COUNT gives one row even for no matches, hence the
  // single "0".
  EXPECT_EQ(ServiceDatabase(service).run("SELECT COUNT(*) FROM spoken_text WHERE spoken_text MATCH 'secret'"),
            std::vector<std::string>{"0"});
}

// A locator names an event, the version of its text and a range; the service answers the quote
// only while all three still hold.
TEST_F(Memory, ASourceIsTheQuotedRangeWhileItsTextIsUnchanged) {
  auto id = new_session();
  const std::string said = "Мы выбрали Postgres 🙂 ради транзакций";
  reply(id, said);
  auto hint_id = hint(id, "Why Postgres?", "Transactions");
  auto item = search("postgres")["items"][0];
  json locator{{"session_id", id},
               {"event_id", item["event_id"]},
               {"version", item["version"]},
               {"start", 0},
               {"end", code_points(said)}};
  auto whole = source(locator);
  ASSERT_EQ(whole.status, 200) << whole.body;
  // The text is shorter than a search window, so the search quoted it whole and both answers must
  // be the same object.
  EXPECT_EQ(whole.json_body(), item);
  auto part = locator;
  // "Мы " takes offsets 0 to 2, so 3 starts at "выбрали"; the emoji is the single code point at
  // 20, which the exclusive end 21 includes.
  part["start"] = 3;
  part["end"] = 21;
  EXPECT_EQ(source(part).json_body()["quote"], code_point_slice(said, 3, 21));
  EXPECT_EQ(source(part).json_body()["quote"], "выбрали Postgres 🙂");

  struct Case {
    json change;
    long status;
    std::string code;
    std::string as;
  };
  // Each case changes one thing in a good locator. An old version is a conflict, a range that is
  // empty, reversed or too long is not found, and malformed values are bad requests. A hint's
  // event exists but is no spoken source, and another account gets the same 404 as for an event
  // that does not exist.
  for (const auto& c : std::vector<Case>{
           {{{"version", std::string(64, '0')}}, 409, "source_changed", ""},
           {{{"start", 5}, {"end", 5}}, 404, "source_not_found", ""},
           {{{"start", 6}, {"end", 5}}, 404, "source_not_found", ""},
           {{{"end", code_points(said) + 1}}, 404, "source_not_found", ""},
           {{{"event_id", base::random_uuid()}}, 404, "source_not_found", ""},
           {{{"event_id", hint_id}}, 404, "source_not_found", ""},
           {json::object(), 404, "source_not_found", other_key},
           {{{"start", -1}}, 400, "invalid_request", ""},
           {{{"version", nullptr}}, 400, "invalid_request", ""},
       }) {
    auto changed = locator;
    // Overwrites only the keys named in the case and leaves the rest of the locator valid; the
    // empty object changes nothing, so there only the account differs.
    changed.update(c.change);
    auto answer = source(changed, c.as);
    EXPECT_EQ(answer.status, c.status) << c.change;
    EXPECT_EQ(answer.json_body()["code"], c.code) << c.change;
  }
  call("DELETE", "/api/sessions/" + id);
  EXPECT_EQ(source(locator).status, 404);
}

TEST_F(Memory, AnswersCiteOnlyTheChosenMeetings) {
  auto first = new_session();
  reply(first, "We moved the billing service to Kubernetes last spring");
  auto second = new_session();
  reply(second, "Kubernetes upgrades broke our ingress twice");
  auto gone = new_session();
  call("DELETE", "/api/sessions/" + gone);
  std::string theirs =
      service.call("POST", service.base() + "/api/sessions", json{{"mode", "general"}}, other_key).json_body()["id"];

  // Checks that citations come from the allowed meetings and that each block cites something from
  // the answer's own list, then returns how many different citations there were.
  auto check_citations = [](const json& answer, const std::set<std::string>& sessions) -> std::size_t {
    std::set<std::string> cited;
    for (const auto& citation : answer["citations"]) {
      EXPECT_TRUE(sessions.contains(citation["session_id"])) << citation;
      cited.insert(citation["id"]);
    }
    for (const auto& block : answer["blocks"]) {
      EXPECT_FALSE(block["citation_ids"].empty());
      for (const auto& id : block["citation_ids"]) EXPECT_TRUE(cited.contains(id)) << block;
    }
    return cited.size();
  };
  auto one = ask("What did we do with Kubernetes?", {first});
  EXPECT_EQ(one["status"], "answered");
  EXPECT_EQ(check_citations(one, {first}), 1u);
  EXPECT_NE(one["blocks"][0]["text"].get<std::string>().find("billing service to Kubernetes"), std::string::npos);
  auto both = ask("What did we do with Kubernetes?", {first, second});
  // Both meetings mention Kubernetes, so choosing both must bring one citation from each into the
  // answer.
  EXPECT_EQ(check_citations(both, {first, second}), 2u);

  // A question the meeting cannot support gets no answer text. A deleted or foreign meeting among
  // the chosen ones stops the whole answer, even though the first meeting alone could have
  // supplied one.
  for (const auto& [question, sessions, status] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"What about Oracle?", {first}, "insufficient_evidence"},
           {"What is it?", {first}, "insufficient_evidence"},
           {"What did we do with Kubernetes?", {first, gone}, "sources_changed"},
           {"What did we do with Kubernetes?", {first, theirs}, "sources_changed"},
       }) {
    auto answer = ask(question, sessions);
    EXPECT_EQ(answer["status"], status) << question;
    EXPECT_EQ(answer["blocks"], json::array());
    EXPECT_EQ(answer["citations"], json::array());
  }
  const json valid{{"question", "Kubernetes?"}, {"session_ids", {first}}, {"consent", true}};
  // Each change spoils one field of a valid request: consent missing or false, no meetings, six of
  // them, an id that is no string, and a question that is empty or 301 characters long.
  for (const auto& change : {json{{"consent", false}}, json{{"consent", nullptr}}, json{{"session_ids", json::array()}},
                             json{{"session_ids", {"a", "b", "c", "d", "e", "f"}}}, json{{"session_ids", {5}}},
                             json{{"question", ""}}, json{{"question", std::string(301, 'k')}}}) {
    auto body = valid;
    body.update(change);
    EXPECT_EQ(post("/api/memory/ask", body).status, 400) << change;
  }
}

}  // namespace
}  // namespace quillora::service::testing
