// The debrief of a call, its marks, grading and practice, and the call debrief
// and mock answer: all by local rules, so each case has one right answer.
#include <gtest/gtest.h>

#include "meeting_fixture.h"
#include "socket_client.h"

namespace quillora::service::testing {
namespace {

// Each helper wraps one debrief route of the service and takes the session id first. All but
// debrief return the whole answer, so a test can check the status and code of a refusal.
class Review : public TwoAccounts {
 protected:
  // Hands back the body alone: a read that fails shows up as members that don't match, not as a
  // status.
  json debrief(const std::string& session) { return get("/api/sessions/" + session + "/debrief").json_body(); }
  ServiceProcess::Answer marks(const std::string& session, const json& body) {
    return call("PUT", "/api/sessions/" + session + "/debrief/marks", body);
  }
  ServiceProcess::Answer grade(const std::string& session) {
    return post("/api/sessions/" + session + "/debrief/grade");
  }
  // With the default empty body the service chooses the questions itself. A body with
  // source_question_id asks for practice on that one question.
  ServiceProcess::Answer practice(const std::string& session, const json& body = json::object()) {
    return post("/api/sessions/" + session + "/debrief/practice", body);
  }
  ServiceProcess::Answer assess(const std::string& session, const std::string& item, const json& body) {
    return post("/api/sessions/" + session + "/debrief/practice/" + item + "/assess", body);
  }
};

// A reply belongs to the latest hint before it. Here one reply comes before the first hint, two
// come after it and none follows the second, which covers the ignored, the joined and the null
// answer.
TEST_F(Review, ItemsFollowTheHintsWithTheRepliesBetweenThem) {
  auto id = new_session();
  reply(id, "Hello there");  // before any question: part of no answer
  auto first = hint(id, "Tell me about a database migration you led", "Scope, rollback plan, zero downtime, metrics");
  // Two separate replies to the same hint: the debrief joins them in order with a single space.
  reply(id, "I led the billing database migration");
  reply(id, "with a rollback plan");
  auto second = hint(id, "How do you handle conflict?", "Listen first, find shared goals");

  auto read = debrief(id);
  EXPECT_EQ(read["session_id"], id);
  EXPECT_EQ(read["can_assess_practice"], true);
  EXPECT_EQ(read["candidate_side"], true);
  ASSERT_EQ(read["items"].size(), 2u);
  auto item = read["items"][0];
  EXPECT_EQ(item["id"], first);
  EXPECT_EQ(item["question"], "Tell me about a database migration you led");
  EXPECT_EQ(item["hint"], "Scope, rollback plan, zero downtime, metrics");
  EXPECT_EQ(item["candidate_answer"], "I led the billing database migration with a rollback plan");
  EXPECT_TRUE(item["at"].is_string());
  // Mark and note stay null until the user sets marks or the debrief is graded.
  EXPECT_TRUE(item["mark"].is_null());
  EXPECT_TRUE(item["note"].is_null());
  EXPECT_EQ(read["items"][1]["id"], second);
  EXPECT_TRUE(read["items"][1]["candidate_answer"].is_null());
  // Before any grading the list of weak spots is an empty array, while the summary, the grading
  // time and the practice set are null. A debrief never graded doesn't count as stale.
  EXPECT_EQ(read["weak_spots"], json::array());
  EXPECT_TRUE(read["summary"].is_null());
  EXPECT_TRUE(read["graded_at"].is_null());
  EXPECT_EQ(read["stale"], false);
  EXPECT_TRUE(read["practice"].is_null());
}

TEST_F(Review, WithoutHintsTheInterviewersQuestionsAreTheItems) {
  auto id = new_session();
  struct Line {
    std::string text;
    bool question;
  };
  // A question needn't end in a question mark: "what is a hash map" and "Tell me about your last
  // project" must be found as well as "You mentioned Kafka?". The two remarks must not become
  // items.
  const std::vector<Line> lines{{"what is a hash map", true},
                                {"Thanks, that is all.", false},
                                {"Tell me about your last project", true},
                                {"You mentioned Kafka?", true},
                                {"great", false}};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The index becomes the last digit of the seconds, 10:00:00Z to 10:00:04Z for the five lines,
    // so this form holds for at most ten lines.
    auto said = "2020-01-01T10:00:0" + std::to_string(i) + "Z";
    auto event = interviewer(id, lines[i].text, said);
    // The id of the interviewer's event is also the id of the debrief item made from it.
    if (lines[i].question) expected.push_back(event);
  }
  // Both replies are sent after all five lines but are placed by the time they were said. 00.5
  // falls after the first question, and 01.5 falls after the thanks at 01 and before the next
  // question at 02. The thanks are no item, so both replies go to the first question.
  reply(id, "Keys to values", "2020-01-01T10:00:00.500Z");
  reply(id, "after the thanks", "2020-01-01T10:00:01.500Z");

  auto read = debrief(id);
  std::vector<std::string> ids;
  for (const auto& item : read["items"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(read["items"][0]["question"], "what is a hash map");
  EXPECT_TRUE(read["items"][0]["hint"].is_null());
  EXPECT_EQ(read["items"][0]["candidate_answer"], "Keys to values after the thanks");
  EXPECT_EQ(read["candidate_side"], true);

  // One question and no reply at all: candidate_side tells whether the candidate was heard in the
  // session.
  auto silent = new_session();
  interviewer(silent, "how would you test it", "2020-01-01T10:00:00Z");
  EXPECT_EQ(debrief(silent)["candidate_side"], false);
}

TEST_F(Review, MarksAreSetClearedAndCheckedAgainstTheItems) {
  auto id = new_session();
  auto item = hint(id, "What is a hash map?", "Keys to values");
  // Reads the debrief again on each call, so the checks see the stored mark and not just what the
  // PUT answered.
  auto mark = [&] { return debrief(id)["items"][0]["mark"]; };

  // The inner braces hold pairs that start with a string, which the JSON library turns into an
  // object from item id to mark.
  ASSERT_EQ(marks(id, json{{"marks", {{item, "weak"}}}}).status, 200);
  EXPECT_EQ(mark(), "weak");
  struct Case {
    json body;
    long status;
  };
  // The first case pairs a valid mark with an unknown item and must be refused as a whole, or the
  // item would change from "weak" to "answered". The others send an unknown mark, a number for a
  // mark, marks that aren't an object, and no marks.
  for (const auto& [body, status] : std::vector<Case>{
           {json{{"marks", {{item, "answered"}, {"no-such-item", "weak"}}}}, 400},
           {json{{"marks", {{item, "great"}}}}, 400},
           {json{{"marks", {{item, 3}}}}, 400},
           {json{{"marks", "weak"}}, 400},
           {json::object(), 400},
       }) {
    auto answer = marks(id, body);
    EXPECT_EQ(answer.status, status) << body;
    EXPECT_EQ(answer.json_body()["code"], "invalid_request") << body;
    EXPECT_EQ(mark(), "weak") << "a refused change left a trace: " << body;
  }
  // Null is a valid value here: it takes the mark away, and the item reads as unmarked again.
  auto cleared = marks(id, json{{"marks", {{item, nullptr}}}});
  ASSERT_EQ(cleared.status, 200);
  EXPECT_TRUE(cleared.json_body()["items"][0]["mark"].is_null());
}

TEST_F(Review, GradingMarksWhatTheUserLeftUnmarkedAndSaysWhatIsMissing) {
  // A session with no questions has nothing to grade, which is refused with its own code and not
  // answered with an empty debrief.
  auto empty = grade(new_session());
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.json_body()["code"], "debrief_empty");

  auto id = new_session();
  auto full = hint(id, "Tell me about a migration", "Scope, rollback plan, zero downtime, metrics");
  // Touches every key point of the hint, with "scoped" standing for "Scope", so the note must list
  // nothing as missing.
  reply(id, "We scoped it, kept a rollback plan, had zero downtime and tracked metrics daily");
  auto thin = hint(id, "How do you handle conflict?", "Listen first, find shared goals, agree on next steps");
  // Two words against a hint of nine, and only "listen" is shared, so the item is weak and the
  // note must name points such as "goals".
  reply(id, "I listen");
  auto missed = hint(id, "What is big O?", "Growth of cost with input size");
  // Gets no reply, just like the question before it. Only the mark the user sets below keeps it
  // from being graded as missed.
  auto kept = hint(id, "Any questions for us?", "Ask about the team");
  ASSERT_EQ(marks(id, json{{"marks", {{kept, "answered"}}}}).status, 200);

  auto graded = grade(id);
  ASSERT_EQ(graded.status, 200) << graded.body;
  auto read = graded.json_body();
  // Keyed by item id so that the checks below don't depend on the order of the items.
  std::map<std::string, json> items;
  for (const auto& item : read["items"]) items[item["id"]] = item;
  EXPECT_EQ(items[full]["mark"], "answered");
  EXPECT_EQ(items[full]["note"]["missing"], "");
  EXPECT_EQ(items[thin]["mark"], "weak");
  EXPECT_NE(items[thin]["note"]["missing"].get<std::string>().find("goals"), std::string::npos);
  EXPECT_EQ(items[thin]["note"]["cv_refs"], json::array());
  EXPECT_EQ(items[missed]["mark"], "missed");
  // With no reply to improve on, the better answer still has to carry the text of the hint.
  EXPECT_NE(items[missed]["note"]["better"].get<std::string>().find("Growth of cost"), std::string::npos);
  EXPECT_EQ(items[kept]["mark"], "answered");  // the user's own mark stands
  for (const auto& [id_, item] : items) {
    for (const char* member : {"good", "missing", "better"}) EXPECT_TRUE(item["note"][member].is_string()) << member;
  }
  // The raw string is broken open to splice in the two item ids. The whole array is compared, so
  // the order of the themes counts too. Two questions got no reply, but the one the user marked as
  // answered is left out, hence "1 question".
  EXPECT_EQ(read["weak_spots"], json::parse(R"([
      {"theme": "Unanswered questions", "why": "1 question got no reply.", "question_ids": [")" +
                                            missed + R"("]},
      {"theme": "Thin answers",
       "why": "1 answer was much shorter than the hint or covered under a third of its key points.",
       "question_ids": [")" + thin + R"("]}])"));
  // The user's own mark counts in the total: the full answer and the kept one make 2 of 4, next to
  // one weak and one missed.
  EXPECT_EQ(read["summary"], "You answered 2 of 4 questions well; 1 weak, 1 missed.");
  EXPECT_TRUE(read["graded_at"].is_string());
  EXPECT_EQ(read["stale"], false);
  // Grading is stored, so a later read gives exactly what the grading call answered.
  EXPECT_EQ(debrief(id), read);

  // A reply that arrives after the grading makes the stored grades stale, and grading again clears
  // that.
  reply(id, "We care about the team's on-call load");
  EXPECT_EQ(debrief(id)["stale"], true);
  EXPECT_EQ(grade(id).json_body()["stale"], false);
}

TEST_F(Review, PracticeAnswersAreAssessedAgainstTheMeetingsAnswer) {
  auto id = new_session();
  // The hint holds six key points: scope, rollback, plan, zero, downtime and metrics. The reply
  // below covers only rollback, and the focus, scores and verdicts further down follow from that.
  auto migration = hint(id, "Tell me about a database migration", "Scope, rollback plan, zero downtime, metrics");
  reply(id, "We had a rollback");
  auto unanswered = hint(id, "What is big O?", "Growth of cost with input size");
  // Grading marks both items, and the later practice call that names no question draws on those
  // marks.
  ASSERT_EQ(grade(id).status, 200);

  // One source question yields two items: the same question again, then a similar one in other
  // words.
  auto made = practice(id, json{{"source_question_id", migration}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto set = made.json_body()["practice"];
  ASSERT_EQ(set["items"].size(), 2u);
  auto repeat = set["items"][0];
  EXPECT_EQ(repeat["kind"], "repeat");
  EXPECT_EQ(repeat["question"], "Tell me about a database migration");
  EXPECT_EQ(repeat["source_question_id"], migration);
  // The focus is the key points the meeting's reply left out, in lower case and in the order of
  // the hint. Rollback is absent because the reply had it.
  EXPECT_EQ(repeat["focus"], json({"scope", "plan", "zero", "downtime", "metrics"}));
  EXPECT_EQ(repeat["theme"], "database migration");
  EXPECT_EQ(set["items"][1]["kind"], "similar");
  EXPECT_NE(set["items"][1]["question"], repeat["question"]);

  struct Case {
    std::string answer;
    int score;
    std::string verdict;
  };
  // The score is the share of key points covered, out of ten: 6 of 6 gives 10, and 1 of 6 gives
  // 1.67, rounded to 2. The verdict compares it with the score of the meeting's own reply, which
  // is 2 as well.
  for (const auto& [answer, score, verdict] : std::vector<Case>{
           {"We scoped it with a rollback plan, zero downtime and metrics", 10, "better"},
           {"We had a rollback", 2, "same"},  // the meeting's answer: 1 of 6 key points
           {"It went fine", 0, "worse"},
       }) {
    // practice_created_at names the set the answer belongs to, so an answer to a set since
    // replaced can be told apart.
    auto assessed = assess(id, repeat["id"], json{{"answer", answer}, {"practice_created_at", set["created_at"]}});
    ASSERT_EQ(assessed.status, 200) << assessed.body;
    auto assessment = assessed.json_body()["assessment"];
    EXPECT_EQ(assessment["score"], score) << answer;
    EXPECT_EQ(assessment["verdict"], verdict) << answer;
    EXPECT_EQ(assessment["cv_refs"], json::array());
    for (const char* member : {"worked", "missing", "better"}) EXPECT_TRUE(assessment[member].is_string()) << member;
  }

  // Without a set, from the weak and missed items; a question never answered has no baseline.
  auto fresh = practice(id).json_body()["practice"];
  // Compared as text and strictly: the creation time is what tells two sets apart, so a new set
  // must not repeat the old one's.
  EXPECT_GT(fresh["created_at"].get<std::string>(), set["created_at"].get<std::string>());
  // Two items for each of the two questions, so index 2 is the first item for the second question.
  ASSERT_EQ(fresh["items"].size(), 4u);
  EXPECT_EQ(fresh["items"][2]["source_question_id"], unanswered);
  auto no_baseline =
      assess(id, fresh["items"][2]["id"],
             json{{"answer", "How cost grows with the input size"}, {"practice_created_at", fresh["created_at"]}});
  EXPECT_EQ(no_baseline.json_body()["assessment"]["verdict"], "no_baseline") << no_baseline.body;

  struct Refusal {
    std::string item;
    json body;
    long status;
    std::string code;
  };
  // A valid item of the current set, so that the first four refusals come from the body alone.
  const std::string item = fresh["items"][0]["id"];
  // In order: the time of the replaced set, no time at all, an empty answer, an answer of 4001
  // characters, and an unknown item sent with an otherwise valid body.
  for (const auto& c : std::vector<Refusal>{
           {item, {{"answer", "x"}, {"practice_created_at", set["created_at"]}}, 409, "practice_set_changed"},
           {item, {{"answer", "x"}}, 400, "invalid_request"},
           {item, {{"answer", ""}, {"practice_created_at", fresh["created_at"]}}, 400, "invalid_request"},
           {item,
            {{"answer", std::string(4001, 'a')}, {"practice_created_at", fresh["created_at"]}},
            400,
            "invalid_request"},
           {"no-such-item",
            {{"answer", "x"}, {"practice_created_at", fresh["created_at"]}},
            404,
            "practice_item_not_found"},
       }) {
    auto refused = assess(id, c.item, c.body);
    EXPECT_EQ(refused.status, c.status) << c.body;
    EXPECT_EQ(refused.json_body()["code"], c.code) << c.body;
  }
  // An unknown source question is a bad request, while a session with no questions at all is
  // refused as an empty debrief.
  EXPECT_EQ(practice(id, json{{"source_question_id", "no-such-question"}}).status, 400);
  EXPECT_EQ(practice(new_session()).json_body()["code"], "debrief_empty");

  auto voice = "/api/sessions/" + id + "/debrief/practice/" + item + "/voice-token";
  // The voice token is tied to the current set by the same time as a written answer.
  EXPECT_EQ(post(voice, json{{"practice_created_at", set["created_at"]}}).json_body()["code"], "practice_set_changed");
  auto token = post(voice, json{{"practice_created_at", fresh["created_at"]}});
  ASSERT_EQ(token.status, 200) << token.body;
  SocketClient socket(service.socket_url("channel=interviewer&token=" + token.json_body()["token"].get<std::string>()));
  // The first message arrives in its own time, so front() may be read only once the list is known
  // to hold something.
  ASSERT_TRUE(socket.wait_until([&] { return !socket.messages().empty(); }));
  EXPECT_EQ(socket.messages().front(), json({{"ready", true}}));
}

TEST_F(Review, ACallDebriefScoresTheRepliesToEachQuestion) {
  const std::string full = "Candidate: A hash map stores values by key and finds each one in constant time on average";
  // Strengths and improvements are the expected lengths of the two lists, not their texts.
  struct Case {
    std::string transcript;
    int score;
    std::size_t strengths, improvements;
  };
  // A full reply and a two-word one give 8, with one strength and one improvement. Two questions
  // without replies give 0 and an improvement each. A single full reply gives 10 with nothing to
  // improve.
  for (const auto& c : std::vector<Case>{
           {"Interviewer: What is a hash map?\n" + full + "\nInterviewer: How would you scale it?\nCandidate: Shard it",
            8, 1, 1},
           {"Interviewer: What is a hash map?\nInterviewer: Why does it matter?", 0, 0, 2},
           {"Interviewer: What is a hash map?\n" + full, 10, 1, 0},
           {full, 10, 1, 0},  // no question heard: the replies count as one answer
       }) {
    auto answer = post("/api/debrief", json{{"transcript", c.transcript}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto review = answer.json_body();
    EXPECT_EQ(review["score"], c.score) << c.transcript;
    EXPECT_EQ(review["strengths"].size(), c.strengths) << review;
    EXPECT_EQ(review["improvements"].size(), c.improvements) << review;
    EXPECT_TRUE(review["summary"].get<std::string>().starts_with("[local]"));
  }

  auto id = new_session();
  hint(id, "What is a hash map?", "Keys to values");
  // An empty transcript is accepted when a session is named: its one question has no reply, so the
  // score is 0. Without a session the same transcript is refused.
  EXPECT_EQ(post("/api/debrief", json{{"transcript", ""}, {"sessionId", id}}).json_body()["score"], 0);
  EXPECT_EQ(post("/api/debrief", json{{"transcript", ""}}).status, 400);
  // Sent with the other account's key. Someone else's session is reported as not found, even
  // though the request brings a transcript of its own.
  auto foreign =
      service.call("POST", service.base() + "/api/debrief", json{{"transcript", "x"}, {"sessionId", id}}, other_key);
  EXPECT_EQ(foreign.status, 404);
}

TEST_F(Review, AMockAnswerIsScoredOnLengthAndStayingOnTheQuestion) {
  const std::string question = "Tell me about a database migration you planned";
  // This sentence has 9 words and repeats "planned", "database" and "migration" from the question.
  // The loop adds six sentences of 15 words, so the answer reaches 99 words and earns full marks.
  std::string long_answer = "I planned the database migration for our billing service.";
  for (int i = 0; i < 6; ++i)
    long_answer += " We moved one table at a time and checked every row count after each step.";
  struct Case {
    std::string answer;
    int score;
  };
  // The middle answer stays on the question but has only six words and gets 4. The last shares no
  // word with the question and gets 0.
  for (const auto& [answer, score] :
       std::vector<Case>{{long_answer, 10}, {"The database migration went to plan", 4}, {"I like turtles", 0}}) {
    auto reviewed = post("/api/mock", json{{"question", question}, {"answer", answer}});
    ASSERT_EQ(reviewed.status, 200) << reviewed.body;
    auto review = reviewed.json_body();
    EXPECT_EQ(review["score"], score) << answer;
    EXPECT_TRUE(review["ideal_answer"].get<std::string>().starts_with("[local]"));
    EXPECT_FALSE(review["follow_up"].get<std::string>().empty());
    EXPECT_TRUE(review["strengths"].is_array() && review["improvements"].is_array());
  }
  // An empty answer, a question of blanks only, and a missing question are all refused.
  for (const auto& body : {json{{"question", question}, {"answer", ""}}, json{{"question", " "}, {"answer", "x"}},
                           json{{"answer", "x"}}}) {
    EXPECT_EQ(post("/api/mock", body).status, 400) << body;
  }
}

}  // namespace
}  // namespace quillora::service::testing
