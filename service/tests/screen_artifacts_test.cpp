/*
 * Checks how the service keeps the solutions to a screen task as a numbered chain of revisions
 * within a session. A test describes a save as a plain value, which is turned into a JSON body and
 * sent with PUT to a path made of session, task and request id; the answer is then compared with
 * what the session lists. A task starts with an initial save on base 0, and each later save must
 * name the newest revision as its base and repeat the task's source. The tests also cover retries,
 * two saves racing from separate threads, the size limits, and deletion, which is checked in the
 * database itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <regex>
#include <thread>

#include "meeting_fixture.h"

namespace quillora::service::testing {
namespace {

// One save as the client would send it. The builders and the tables fill it by position, so a
// change in the order of the members changes what they mean.
struct Revision {
  // Goes into the path and not the body. It identifies the save within its task, so a retry must
  // repeat it.
  std::string request_id;
  // The number of the revision this one builds on, 0 when there is none. The stored revision gets
  // the next number.
  std::int64_t base = 0;
  std::string full_text;
  json change;
  json source;
};

// Shared by the builders because a task keeps the source of its first save: a later save with
// another frame count or comment is refused.
const json kSource{{"frameCount", 2}, {"comment", "what does it print?"}};

// Starts a task, so the base is fixed at 0, and the service takes this action on no other base.
Revision initial(const std::string& request_id, const std::string& full_text = "IDEA: a stack") {
  return {request_id, 0, full_text, {{"action", "initial"}}, kSource};
}
// Of the three actions only this one carries a text of its own, next to the full text of the new
// solution.
Revision clarify(const std::string& request_id, std::int64_t base, const std::string& text,
                 const std::string& full_text = "IDEA: a stack, clarified") {
  return {request_id, base, full_text, {{"action", "clarify"}, {"text", text}}, kSource};
}
// Asks for another solution. The change must not hold a text.
Revision alternate(const std::string& request_id, std::int64_t base, const std::string& full_text = "IDEA: a queue") {
  return {request_id, base, full_text, {{"action", "alternate"}}, kSource};
}

// Leaves out the request id, which the caller puts in the path.
json body_of(const Revision& revision) {
  return json{{"baseRevision", revision.base},
              {"fullText", revision.full_text},
              {"change", revision.change},
              {"source", revision.source}};
}

// Accepts UTC times with or without a fraction of a second. The pattern checks the form, not
// whether the date exists, and being static it is compiled only once.
bool iso_utc(const json& value) {
  static const std::regex kIso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z)");
  return value.is_string() && std::regex_match(value.get<std::string>(), kIso);
}

// Takes the character as a string because one such as "é" fills more than one byte in UTF-8. The
// count is in characters: 65536 times "é" makes 131072 bytes.
std::string repeated(const std::string& character, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += character;
  return text;
}

class ScreenArtifacts : public TwoAccounts {
 protected:
  // The base class is built before this member, so new_session can already be used here, and each
  // test starts with an empty session of its own.
  ScreenArtifacts() : session(new_session("Coding round", "coding")) {}

  std::string artifacts_path(const std::string& of) const { return "/api/sessions/" + of + "/screen-artifacts"; }

  ServiceProcess::Answer save(const std::string& artifact, const Revision& revision) {
    return save_as(key, session, artifact, revision);
  }
  // Takes the caller's key and the session apart from each other, so a test can pair one account
  // with a session of the other or with one that doesn't exist.
  ServiceProcess::Answer save_as(const std::string& caller, const std::string& of, const std::string& artifact,
                                 const Revision& revision) {
    return service.call("PUT",
                        service.base() + artifacts_path(of) + "/" + artifact + "/revisions/" + revision.request_id,
                        body_of(revision), caller);
  }
  // The stored revision of a save that must succeed.
  json saved(const std::string& artifact, const Revision& revision) {
    // EXPECT and not ASSERT, because the fatal checks of GoogleTest work only in functions that
    // return void.
    auto answer = save(artifact, revision);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json_body()["revision"];
  }
  json artifacts() {
    auto answer = get(artifacts_path(session));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json_body()["artifacts"];
  }

  std::string session;
};

TEST_F(ScreenArtifacts, RevisionsAreListedPerTaskInTheOrderMadeWithTheirSource) {
  // A session without tasks answers an empty list, not an error.
  EXPECT_EQ(get(artifacts_path(session)).json_body(), json({{"artifacts", json::array()}}));

  auto first = saved("task-a", initial("r1"));
  // Request id "r1" is used in both tasks without a clash: request ids and revision numbers count
  // per task.
  auto other = saved("task-b", initial("r1", "ANSWER: 42"));
  // The blanks around the text are cut before it is stored, so the list below shows "use O(1)
  // memory".
  auto clarified = saved("task-a", clarify("r2", 1, "  use O(1) memory \n"));
  auto alternative = saved("task-a", alternate("r3", 2));
  // The service sets the times, so only their form is checked here. The expected list then takes
  // over the values each save answered.
  for (const auto* revision : {&first, &other, &clarified, &alternative}) {
    EXPECT_TRUE(iso_utc((*revision)["createdAt"])) << *revision;
  }

  // The source stands once per task and not in each revision. Tasks come in the order of their
  // first save, and "task-b" doesn't interrupt the numbering 1, 2, 3 of "task-a".
  json expected = json::array({{{"artifactId", "task-a"},
                                {"source", kSource},
                                {"revisions",
                                 {{{"revision", 1},
                                   {"requestId", "r1"},
                                   {"createdAt", first["createdAt"]},
                                   {"fullText", "IDEA: a stack"},
                                   {"change", {{"action", "initial"}}}},
                                  {{"revision", 2},
                                   {"requestId", "r2"},
                                   {"createdAt", clarified["createdAt"]},
                                   {"fullText", "IDEA: a stack, clarified"},
                                   {"change", {{"action", "clarify"}, {"text", "use O(1) memory"}}}},
                                  {{"revision", 3},
                                   {"requestId", "r3"},
                                   {"createdAt", alternative["createdAt"]},
                                   {"fullText", "IDEA: a queue"},
                                   {"change", {{"action", "alternate"}}}}}}},
                               {{"artifactId", "task-b"},
                                {"source", kSource},
                                {"revisions",
                                 {{{"revision", 1},
                                   {"requestId", "r1"},
                                   {"createdAt", other["createdAt"]},
                                   {"fullText", "ANSWER: 42"},
                                   {"change", {{"action", "initial"}}}}}}}});
  auto listed = artifacts();
  EXPECT_EQ(listed, expected);
  // Each save answered the revision as it was stored.
  EXPECT_EQ(clarified, listed[0]["revisions"][1]);
  EXPECT_EQ(other, listed[1]["revisions"][0]);
}

TEST_F(ScreenArtifacts, BadRequestsAreRefusedNamingTheFieldAndStoreNothing) {
  using Edit = std::function<void(json&)>;
  // The defaults describe a valid request, so a case names only the one thing it spoils and the
  // field the error must mention. The designated initialisers below have to follow the order of
  // these members.
  struct Case {
    std::string name;
    std::string artifact = "task";
    std::string request = "req";
    Edit edit = [](json&) {};
    std::string field;
  };
  // The pointer reaches nested members such as "/change/action". Both values are captured by copy,
  // since the returned function runs long after this call has ended.
  auto set = [](const std::string& pointer, json value) {
    return [pointer, value](json& body) { body[json::json_pointer(pointer)] = value; };
  };
  auto drop = [](const std::string& member) { return [member](json& body) { body.erase(member); }; };
  // The base defaults to 1 because a refinement on base 0 is refused for its action, which would
  // hide the fault in the text. Revision 1 doesn't exist here either, so the 400 shows that the
  // form of a request is checked before the state of the task.
  auto as_clarify = [](json text, std::int64_t base = 1) {
    return [text, base](json& body) {
      body["baseRevision"] = base;
      body["change"] = {{"action", "clarify"}, {"text", text}};
    };
  };
  // The size cases go one step past what is accepted: 65537 characters of full text, 301 of
  // clarification, 10001 of comment and 4 frames. Base 258 is malformed, while 257 is well formed
  // and meets the revision limit instead. Embedded images are refused in all three texts, whatever
  // the case of the letters in the data prefix.
  const std::vector<Case> cases{
      {.name = "artifact id with a dot", .artifact = "task.1", .field = "artifactId"},
      {.name = "artifact id too long", .artifact = std::string(129, 'a'), .field = "artifactId"},
      {.name = "escaped space in the request id", .request = "re%20q", .field = "requestId"},
      {.name = "no base", .edit = drop("baseRevision"), .field = "baseRevision"},
      {.name = "negative base", .edit = set("/baseRevision", -1), .field = "baseRevision"},
      {.name = "fractional base", .edit = set("/baseRevision", 1.5), .field = "baseRevision"},
      {.name = "base as text", .edit = set("/baseRevision", "0"), .field = "baseRevision"},
      {.name = "base past the limit", .edit = set("/baseRevision", 258), .field = "baseRevision"},
      {.name = "no full text", .edit = drop("fullText"), .field = "fullText"},
      {.name = "empty full text", .edit = set("/fullText", ""), .field = "fullText"},
      {.name = "full text as a number", .edit = set("/fullText", 7), .field = "fullText"},
      {.name = "full text too long", .edit = set("/fullText", repeated("é", 65537)), .field = "fullText"},
      {.name = "image in the full text",
       .edit = set("/fullText", "see data:image/png;base64,iVBORw0KGgo="),
       .field = "fullText"},
      {.name = "no change", .edit = drop("change"), .field = "change.action"},
      {.name = "change as text", .edit = set("/change", "initial"), .field = "change"},
      {.name = "unknown action", .edit = set("/change/action", "rewrite"), .field = "change.action"},
      {.name = "initial on a later base", .edit = set("/baseRevision", 1), .field = "change.action"},
      {.name = "refinement on base 0", .edit = as_clarify("shorter", 0), .field = "change.action"},
      {.name = "clarify without text", .edit = as_clarify(nullptr), .field = "change.text"},
      {.name = "clarify with blank text", .edit = as_clarify(" \n\t "), .field = "change.text"},
      {.name = "clarify too long", .edit = as_clarify(std::string(301, 'x')), .field = "change.text"},
      {.name = "image in a clarification",
       .edit = as_clarify("like DATA:image/jpeg;BASE64,/9j/"),
       .field = "change.text"},
      {.name = "text on an alternate",
       .edit =
           [](json& body) {
             // Moved off base 0, where an alternate would be refused for its action, so that the
             // extra text is the only fault left.
             body["baseRevision"] = 1;
             body["change"] = {{"action", "alternate"}, {"text", "other"}};
           },
       .field = "change.text"},
      {.name = "no source", .edit = drop("source"), .field = "source.frameCount"},
      {.name = "no frames", .edit = set("/source/frameCount", 0), .field = "source.frameCount"},
      {.name = "more frames than a stitch holds", .edit = set("/source/frameCount", 4), .field = "source.frameCount"},
      {.name = "no comment", .edit = [](json& body) { body["source"].erase("comment"); }, .field = "source.comment"},
      {.name = "comment too long", .edit = set("/source/comment", std::string(10001, 'c')), .field = "source.comment"},
      {.name = "image in the comment",
       .edit = set("/source/comment", "data:image/webp;base64,UklGR"),
       .field = "source.comment"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    auto body = body_of(initial(bad.request));
    bad.edit(body);
    // Sent directly and not through save, because a Revision can't express a missing member or one
    // of the wrong type.
    auto answer = service.call(
        "PUT", service.base() + artifacts_path(session) + "/" + bad.artifact + "/revisions/" + bad.request, body, key);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.json_body()["code"], "invalid_request");
    // The error is free text, so only the name of the field is looked for in it.
    EXPECT_NE(answer.json_body()["error"].get<std::string>().find(bad.field), std::string::npos) << answer.body;
  }
  // A body that is valid JSON but not an object gets the same refusal.
  auto not_an_object =
      service.call("PUT", service.base() + artifacts_path(session) + "/task/revisions/req", json::array({1, 2}), key);
  EXPECT_EQ(not_an_object.status, 400);
  EXPECT_EQ(not_an_object.json_body()["code"], "invalid_request");
  // One check after all the cases: had any of them been stored, even in part, its task would be
  // listed here.
  EXPECT_EQ(artifacts(), json::array());
}

TEST_F(ScreenArtifacts, ARetriedSaveGetsTheStoredRevisionAndConflictingSavesAreRefused) {
  auto first = saved("task", initial("r1"));
  // The whole revision is compared, its creation time included, so a retry must give back the
  // stored one and not make a new one.
  EXPECT_EQ(saved("task", initial("r1")), first);  // the first save's answer was lost
  auto second = saved("task", clarify("r2", 1, "in place"));
  // Other blanks around the text don't make it another request: the text is trimmed before the two
  // are compared.
  EXPECT_EQ(saved("task", clarify("r2", 1, "  in place ")), second);

  // Two copies of the source, each with one member changed, since either change alone must be
  // refused.
  auto moved = kSource;
  moved["comment"] = "what does it return?";
  auto more_frames = kSource;
  more_frames["frameCount"] = 3;
  struct Case {
    std::string name;
    std::string artifact;
    Revision revision;
    long status;
    std::string error;
    std::string code;
  };
  // The task stands at revision 2 with requests "r1" and "r2". Base 2 is the newest, so "r2" on it
  // is refused only for its reused id. The last but one case reuses "r2" with another source and
  // must report the source, which is therefore checked before the request id. Only an initial save
  // can start a task, so an alternate on an unknown one gives 404.
  const std::vector<Case> cases{
      {"same request id, other text", "task", clarify("r2", 1, "in place", "IDEA: other"), 409,
       "Screen revision request changed.", "request_changed"},
      {"same request id, other clarification", "task", clarify("r2", 1, "recursively"), 409,
       "Screen revision request changed.", "request_changed"},
      {"same request id, other base", "task", alternate("r2", 2), 409, "Screen revision request changed.",
       "request_changed"},
      {"another first revision", "task", initial("r9"), 409, "Screen revision is stale.", "stale_revision"},
      {"a base already refined", "task", alternate("r3", 1), 409, "Screen revision is stale.", "stale_revision"},
      {"a base not made yet", "task", alternate("r3", 5), 409, "Screen revision is stale.", "stale_revision"},
      {"another comment", "task", Revision{"r3", 2, "IDEA", {{"action", "alternate"}}, moved}, 409,
       "Screen task source changed.", "source_changed"},
      {"more frames", "task", Revision{"r2", 1, "IDEA", {{"action", "alternate"}}, more_frames}, 409,
       "Screen task source changed.", "source_changed"},
      {"unknown task", "nothing-here", alternate("r3", 1), 404, "Screen task unavailable.", "not_found"},
  };
  for (const auto& conflict : cases) {
    SCOPED_TRACE(conflict.name);
    auto answer = save(conflict.artifact, conflict.revision);
    EXPECT_EQ(answer.status, conflict.status) << answer.body;
    // The whole body is compared, so the message, the code and the absence of other members are
    // all fixed.
    EXPECT_EQ(answer.json_body(), json({{"error", conflict.error}, {"code", conflict.code}}));
  }
  auto listed = artifacts();
  // The unknown task wasn't created by the save it refused, and the known one still holds its two
  // revisions.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["revisions"], json::array({first, second}));
}

TEST_F(ScreenArtifacts, AnotherAccountsSessionIsNotFound) {
  saved("task", initial("r1"));
  auto theirs = artifacts_path(session);
  // The other account gets the same 404 as for a session that doesn't exist, for reading as well
  // as for saving.
  auto read = service.call("GET", service.base() + theirs, nullptr, other_key);
  EXPECT_EQ(read.status, 404);
  EXPECT_EQ(read.json_body()["code"], "session_not_found");
  EXPECT_EQ(save_as(other_key, session, "task", alternate("r2", 1)).status, 404);
  // A first save would need no earlier revision, so this is refused because of the session alone.
  EXPECT_EQ(save_as(other_key, session, "fresh", initial("r1")).status, 404);
  EXPECT_EQ(save_as(key, "no-such-session", "task", initial("r1")).status, 404);
  // No key is passed here, and that is answered with 401 before the session matters.
  EXPECT_EQ(service.call("GET", service.base() + theirs).status, 401);
  EXPECT_EQ(artifacts()[0]["revisions"].size(), 1u);
}

TEST_F(ScreenArtifacts, OfTwoSavesOnTheSameBaseOneWinsAndTheOtherIsStale) {
  saved("task", initial("r0"));
  // The request ids the list must hold at the end, in order, starting with the save that made
  // revision 1.
  std::vector<std::string> winners{"r0"};
  // Each round adds exactly one revision, so the round's number is also the newest base: round 1
  // builds on revision 1, and round 8 leaves nine revisions.
  for (std::int64_t base = 1; base <= 8; ++base) {
    std::vector<Revision> rivals{alternate("a" + std::to_string(base), base, "IDEA: a"),
                                 alternate("b" + std::to_string(base), base, "IDEA: b")};
    // Sized before the threads start: each writes only to its own slot, so no lock is needed and
    // the vector never moves.
    std::vector<ServiceProcess::Answer> answers(rivals.size());
    // Holds each thread until both have arrived, so that the two saves overlap as far as possible
    // and don't simply run one after the other.
    std::latch start(static_cast<std::ptrdiff_t>(rivals.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < rivals.size(); ++i) {
      // The index is copied because the loop goes on changing it. The rest is taken by reference,
      // which holds because the threads are joined before any of it goes out of scope.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = save("task", rivals[i]);
      });
    }
    // The answers may be read only after both threads have ended.
    for (auto& thread : threads) thread.join();
    std::vector<long> statuses{answers[0].status, answers[1].status};
    // Either rival may win, so the statuses are sorted before they are compared.
    std::ranges::sort(statuses);
    // Fatal, because without exactly one winner the next round's base would no longer be the
    // newest revision.
    ASSERT_EQ(statuses, (std::vector<long>{200, 409})) << answers[0].body << answers[1].body;
    const auto& lost = answers[0].status == 409 ? answers[0] : answers[1];
    EXPECT_EQ(lost.json_body()["code"], "stale_revision");
    winners.push_back(answers[0].status == 200 ? rivals[0].request_id : rivals[1].request_id);
  }
  std::vector<std::string> stored;
  auto listed = artifacts();
  for (const auto& revision : listed[0]["revisions"]) stored.push_back(revision["requestId"]);
  EXPECT_EQ(stored, winners);
}

TEST_F(ScreenArtifacts, ATaskHoldsTheLargestTextsAndUpTo257Revisions) {
  // Each value sits right at its limit. The characters fill two bytes each in UTF-8, so this save
  // passes only if the service counts characters and not bytes.
  Revision largest{
      "r1", 0, repeated("é", 65536), {{"action", "initial"}}, {{"frameCount", 3}, {"comment", repeated("ж", 10000)}}};
  EXPECT_EQ(saved("task", largest)["fullText"], largest.full_text);
  auto refined = clarify("r2", 1, repeated("ü", 300));
  // The builders fill in the common source, so each later save here has to take over the one this
  // task began with.
  refined.source = largest.source;
  EXPECT_EQ(saved("task", refined)["change"]["text"], repeated("ü", 300));
  json last;
  // Bases 2 to 256 make revisions 3 to 257, the last a task can hold.
  for (std::int64_t base = 2; base < 257; ++base) {
    auto next = alternate("r" + std::to_string(base + 1), base);
    next.source = largest.source;
    last = saved("task", next);
  }
  EXPECT_EQ(last["revision"], 257);

  // The base is the newest revision and within its range, so the full task is the only reason left
  // to refuse this save.
  auto beyond = alternate("r258", 257);
  beyond.source = largest.source;
  auto refused = save("task", beyond);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json_body(), json({{"error", "Screen revision limit reached."}, {"code", "revision_limit"}}));
  // Repeats the save that made revision 257. It must get the stored revision although the task is
  // full, so a retry is recognised before the limit is applied.
  auto retried = alternate("r257", 256);
  retried.source = largest.source;
  EXPECT_EQ(saved("task", retried), last);
  auto listed = artifacts();
  EXPECT_EQ(listed[0]["source"], largest.source);
  EXPECT_EQ(listed[0]["revisions"].size(), 257u);
}

TEST_F(ScreenArtifacts, DeletingTheSessionOrTheAccountsDataRemovesItsTasks) {
  // A second session of the same account, there to show that deleting one session leaves the
  // others alone.
  auto kept = new_session("Kept");
  saved("task", initial("r1"));
  saved("task", alternate("r2", 1));
  EXPECT_EQ(save_as(key, kept, "task", initial("r1")).status, 200);
  // Made with the other account's key, so that its data can be deleted without touching the first
  // account.
  auto other_session = service.call("POST", service.base() + "/api/sessions", json::object(), other_key);
  std::string theirs = other_session.json_body()["id"];
  EXPECT_EQ(save_as(other_key, theirs, "task", initial("r1")).status, 200);

  // Rows are counted in the database itself, so any left behind would be seen even if no request
  // could reach them.
  ServiceDatabase db(service);
  auto rows_of = [&db](const std::string& of) {
    // The count comes back as text, which is why it is compared with strings.
    return db.run("SELECT count(*) FROM screen_revisions WHERE session_id = ?", {of}).at(0);
  };
  // Counted before the delete too: without the 2 here, the 0 afterwards would prove nothing.
  EXPECT_EQ(rows_of(session), "2");
  EXPECT_EQ(call("DELETE", "/api/sessions/" + session).status, 200);
  EXPECT_EQ(rows_of(session), "0");
  EXPECT_EQ(rows_of(kept), "1");

  // Deletes everything the other account holds. Its session's rows go, while the first account's
  // kept session still has its one row.
  EXPECT_EQ(service.call("POST", service.base() + "/api/account/delete-data", json::object(), other_key).status, 200);
  EXPECT_EQ(rows_of(theirs), "0");
  EXPECT_EQ(rows_of(kept), "1");
}

}  // namespace
}  // namespace quillora::service::testing
