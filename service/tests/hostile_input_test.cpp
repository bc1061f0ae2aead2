// Whatever a client sends, the service answers it and goes on serving:
// members of the wrong type, deep nesting, oversized bodies, text that is not
// UTF-8 or is cut inside a character, header-splitting sign-in links, odd
// socket messages, sockets dropped in numbers, hostile meeting text and
// searches, and a kill in the middle of writes.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "eventually.h"
#include "meeting_fixture.h"
#include "socket_client.h"

namespace quillora::service::testing {
namespace {

// Reads the resident memory from Linux's /proc. In a line like "VmRSS:   51200 kB", substr(6)
// drops the label, and stoul skips the blanks and stops at the unit, giving 51200. Returns 0 if
// the file cannot be opened or has no such line, as after the process is gone, so a low figure
// alone does not prove that the service is well.
std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// A JSON list of the same item, `count` times.
std::string list_of(std::size_t count, const std::string& item) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + item;
  return list + "]";
}

// Counts copies, not bytes: 201 copies of "я" are 201 characters but 402 bytes in UTF-8. The
// length limits below rely on that difference.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// GoogleTest builds a new fixture for each test, so every test has its own service process, login
// and session, and damage done by one cannot reach the next.
class HostileInput : public ::testing::Test {
 protected:
  // The service member is already built when this body runs, so it can log in and then open a
  // session with that key.
  HostileInput() {
    key = service.login();
    session = service.call("POST", service.base() + "/api/sessions", json{{"mode", "general"}}, key).json_body()["id"];
  }

  // A refusal alone does not show that the process survived. This makes one more ordinary request
  // with the same key, which also shows that the login still holds.
  void expect_alive() {
    auto me = service.call("GET", service.base() + "/api/me", nullptr, key);
    EXPECT_EQ(me.status, 200) << me.body;
  }

  ServiceProcess service;
  std::string key;
  std::string session;
};

TEST_F(HostileInput, BadBodiesGetAClearRefusalAndTheServiceGoesOn) {
  // Bodies are raw text rather than json values, because several are not valid JSON or not valid
  // UTF-8 and could not be built or written out as json.
  struct Case {
    std::string path;  // under the base path
    std::string body;
    unsigned status;
    std::string error;
  };
  // Uses the session that really exists, so a refusal comes from the body and not from an unknown
  // id.
  const std::string sessions = "/api/sessions/" + session;
  // Most length cases sit one past the limit: 33 items for 32, 129 characters for 128, 6001 for
  // 6000. The screenshot's prefix "data:image/png;base64," is 22 characters, and 22 + 6999979 =
  // 7000001. The nested body is 600000 bytes, below the 1048576 allowed for hints, so the depth
  // check has to refuse it, not the size check. The orchestrate path takes up to 8388608 bytes, so
  // its oversized body is 9 MiB where 2 MiB is enough for hints.
  const std::vector<Case> cases{
      // Members of another type than expected.
      {"/api/orchestrate", R"({"kind":"prose","transcript":5})", 400, "transcript must be a string"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":null})", 400, "transcript is required"},
      {"/api/orchestrate", R"({"kind":5,"transcript":"x"})", 400, "kind must be a string"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","refine":{"action":5}})", 400,
       "refine.action must be a string"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","refine":"shorter"})", 400, "refine must be an object"},
      {"/api/orchestrate", R"({"kind":"shot","history":{"role":"x"}})", 400, "history must be a list"},
      {"/api/orchestrate", R"({"kind":"shot","history":[{"role":5,"text":"a"}]})", 400,
       "history[0].role must be a string"},
      {"/api/orchestrate", R"({"kind":"shot","history":[7]})", 400, "history[0] must be an object"},
      {"/api/orchestrate", R"({"kind":"shot","shot":{"task":{"source":"x"}}})", 400, "shot.task must be a string"},
      // Answer request members out of their bounds or choices.
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","utteranceIds":)" + list_of(33, "\"u\"") + "}", 400,
       "utteranceIds must be a list of at most 32 texts"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","utteranceIds":[")" + std::string(129, 'u') + "\"]}",
       400, "utteranceIds[0] must be at most 128 characters"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","utteranceIds":[5]})", 400,
       "utteranceIds[0] must be a string"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","utteranceId":")" + std::string(129, 'u') + "\"}", 400,
       "utteranceId must be at most 128 characters"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","refineSourceTokens":)" + list_of(33, "\"t\"") + "}",
       400, "refineSourceTokens must be a list of at most 32 texts"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","reasoning":"max"})", 400,
       "reasoning must be one of speed, balance, accuracy"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","model":")" + std::string(129, 'm') + "\"}", 400,
       "model must be at most 128 characters"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","refine":{"action":"longer","answer":"a"}})", 400,
       "refine.action must be one of shorter, deeper, alternative"},
      {"/api/orchestrate",
       R"({"kind":"prose","transcript":"x","refine":{"action":"shorter","answer":")" + std::string(6001, 'a') + "\"}}",
       400, "refine.answer must be at most 6000 characters"},
      {"/api/orchestrate", R"({"kind":"prose","transcript":"x","history":[{"role":"narrator","text":"a"}]})", 400,
       "history[0].role must be one of interviewer, assistant, candidate"},
      {"/api/orchestrate", R"({"kind":"shot","screenshot":"data:image/gif;base64,R0lGOD=="})", 400,
       "screenshot must be a PNG, JPEG or WebP data URL"},
      {"/api/orchestrate", R"({"kind":"shot","screenshot":"data:image/png;base64,<svg onload=x>"})", 400,
       "screenshot must be a PNG, JPEG or WebP data URL"},
      {"/api/orchestrate", R"({"kind":"shot","screenshot":"data:image/png;base64,"})", 400,
       "screenshot must be a PNG, JPEG or WebP data URL"},
      {"/api/orchestrate", R"({"kind":"shot","screenshot":"data:image/png;base64,)" + std::string(6999979, 'A') + "\"}",
       400, "screenshot must be at most 7000000 characters"},
      {"/api/orchestrate", R"({"kind":"shot","shotRevision":{"action":"redo"}})", 400,
       "shotRevision.action must be one of initial, clarify, alternate"},
      {"/api/orchestrate", R"({"kind":"shot","shotRevision":{"action":"alternate"}})", 400,
       "shotRevision.source is required"},
      {"/api/orchestrate", R"({"kind":"shot","shotRevision":{"action":"clarify","source":{"frameCount":1}}})", 400,
       "shotRevision.text is required"},
      {"/api/orchestrate", R"({"kind":"shot","shotRevision":{"action":"initial","frameCount":4}})", 400,
       "shotRevision.frameCount must be a whole number from 1 to 3"},
      {"/api/orchestrate",
       R"({"kind":"shot","shotRevision":{"action":"alternate","source":{"conversation":[{"role":"x"}]}}})", 400,
       "shotRevision.source.conversation[0].role must be one of interviewer, assistant, candidate"},
      {"/api/sessions", R"({"mode":5})", 400, "mode must be a string"},
      {sessions + "/context", R"({"text":"yes","role":{"x":1}})", 400, "role must be a string"},
      {"/api/auth/login", R"({"email":["a"],"password":"x"})", 400, "email must be a string"},
      {"/api/auth/register", R"({"email":"a@b.cd","password":5})", 400, "password must be a string"},
      {"/api/live-answer-sources/resolve", R"({"token":{"a":1}})", 400, "token must be a string"},
      {"/api/auth/browser/exchange", R"({"code":1,"code_verifier":"v","redirect_uri":"r"})", 400,
       "code must be a string"},
      // Not an object, not JSON, not UTF-8, too deep.
      {"/api/orchestrate", "[1,2]", 400, "The body must be a JSON object"},
      {"/api/orchestrate", "{\"kind\":\"prose\",\"transcript\":\"\xff\xfe\"}", 400, "The body must be a JSON object"},
      {sessions + "/hints", std::string(300000, '[') + std::string(300000, ']'), 400,
       "The body nests deeper than 128 levels"},
      // Too long or too large.
      {"/api/orchestrate", R"({"kind":"prose","transcript":")" + repeated("я", 16001) + "\"}", 400,
       "transcript must be at most 16000 characters"},
      {sessions + "/hints", R"({"question":")" + std::string(2 * 1024 * 1024, 'x') + "\"}", 413,
       "The request body is larger than 1048576 bytes"},
      {"/api/orchestrate", R"({"kind":"shot","shot":{"image":")" + std::string(9 * 1024 * 1024, 'A') + "\"}}", 413,
       "The request body is larger than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    auto answer = soup_post(service.base() + c.path, "application/json", c.body, key);
    // Failure messages show only the first 80 characters, since some bodies are megabytes long.
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body.substr(0, 80);
    // With exceptions turned off, a reply that is not JSON becomes a discarded value, which is not
    // an object. The fatal check below then reports it before its members are read.
    auto error = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << answer.body.substr(0, 200);
    EXPECT_EQ(error["error"], c.error) << c.body.substr(0, 80);
    // The code follows from the status: 413 goes with payload_too_large, and every other case in
    // the table with invalid_request.
    EXPECT_EQ(error["code"], c.status == 413 ? "payload_too_large" : "invalid_request");
  }
  expect_alive();
}

TEST_F(HostileInput, ALongQuestionInAnyScriptIsCutBetweenCharacters) {
  // The pieces mix characters of one to four bytes, so a cut at a fixed byte count would be likely
  // to fall inside one of them.
  for (const std::string piece : {"Расскажите о себе ", "你好世界", "🙂👍 ", "é"}) {
    // Fills close to 2000 bytes with whole pieces. "你好世界" is 12 bytes, so it is repeated 2000 / 12
    // = 166 times, which makes 1992 bytes.
    auto question = repeated(piece, 2000 / piece.size());
    auto answer =
        soup_call(service.base() + "/api/orchestrate", json{{"kind", "prose"}, {"transcript", question}}, key);
    ASSERT_EQ(answer.status, 200u) << piece;
    // Catches a character cut in half and sent as it is. The next check catches the other form of
    // the same damage, where the broken bytes were replaced by U+FFFD, which is valid UTF-8.
    EXPECT_TRUE(g_utf8_validate(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr)) << piece;
    EXPECT_EQ(answer.body.find("\xEF\xBF\xBD"), std::string::npos) << "a character was broken: " << piece;
    // Looks for three dots, a backslash and a quote: the shortened question stands in quotes
    // inside a JSON string, so its closing quote is escaped. Without this check the test could
    // pass on a question that was never cut.
    EXPECT_NE(answer.body.find("...\\\""), std::string::npos) << piece;
    // The stream must also reach its end marker, not just start with status 200.
    EXPECT_NE(answer.body.find("data: [DONE]"), std::string::npos) << piece;
  }
  expect_alive();
}

TEST_F(HostileInput, QueriesAndSignInLinksMustBeCleanText) {
  const std::string challenge(43, 'a');
  const std::vector<std::pair<std::string, unsigned>> cases{
      {service.base() + "/api/response?channel=%FF%FE&sessionId=" + session, 400},
      {service.origin() +
           "/auth/desktop?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb%0D%0ASet-Cookie%3Ax&state=s&code_challenge=" +
           challenge,
       400},
      {service.origin() +
           "/auth/desktop?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&state=s%0D%0Ax&code_challenge=" + challenge,
       400},
      {service.origin() +
           "/auth/desktop?redirect_uri=http%3A%2F%2F127.0.0.1.example.org%3A5%2Fcb&state=s&code_challenge=" + challenge,
       400},
      {service.origin() +
           "/auth/desktop?redirect_uri=http%3A%2F%2Flocalhost%3A5%2Fcb&state=s&code_challenge=" + challenge,
       400},
      {service.origin() + "/auth/desktop?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&state=s&code_challenge=" +
           std::string(42, 'a') + "%0A",
       400},
      {service.origin() +
           "/auth/desktop?redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%3A5%2Fcb&state=s&code_challenge=" + challenge,
       200},
      {service.origin() +
           "/auth/desktop?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&state=s&code_challenge=" + challenge,
       200},
  };
  for (const auto& [url, status] : cases) {
    auto answer = service.call("GET", url, nullptr, key);
    EXPECT_EQ(answer.status, status) << url;
    // Holds for refused links too: the error page must not repeat the injected header text.
    EXPECT_EQ(answer.body.find("Set-Cookie"), std::string::npos) << url;
  }
  expect_alive();
}

TEST_F(HostileInput, OddSocketMessagesAreAnsweredAndCloseTheStream) {
  // The token and session are good and only the language is not UTF-8, so that alone must end the
  // socket. It closes without sending any message.
  SocketClient refused(service.socket_url(
      "channel=interviewer&lang=%FF&token=" + service.transcribe_token(key, session) + "&sessionId=" + session));
  ASSERT_TRUE(refused.wait_until([&] { return refused.closed(); }));
  EXPECT_TRUE(refused.messages().empty());

  struct Case {
    std::function<void(SocketClient&)> send;
    std::string error;
  };
  // Makes a sender for one text message. The inner lambda keeps its own copy of the string,
  // because it runs only later, when the parameter of the outer one is gone.
  auto text = [](std::string message) {
    return
        [message](SocketClient& socket) { soup_websocket_connection_send_text(socket.connection(), message.c_str()); };
  };
  // The nested text is refused with the same words as a list: whatever does not come out as a JSON
  // object gets one answer. The binary case sends five bytes, one whole 32-bit sample and one byte
  // over.
  for (const auto& [send, error] : std::vector<Case>{
           {text(R"({"type":5})"), "type must be a string"},
           {text(R"({"type":{"end":true}})"), "type must be a string"},
           {text(R"({"type":"auth","token":"x"})"), "unknown message type"},
           {text("[\"end\"]"), "messages must be JSON objects"},
           {text(std::string(30000, '[') + std::string(30000, ']')), "messages must be JSON objects"},
           {[](SocketClient& socket) { soup_websocket_connection_send_binary(socket.connection(), "\0\0\0\0\0", 5); },
            "audio frames must be whole 32-bit float samples"},
       }) {
    // A new socket for each case, since every one of these messages closes the stream.
    SocketClient socket(service.socket_url("channel=interviewer&token=" + service.transcribe_token(key, session) +
                                           "&sessionId=" + session));
    // Waits for the service's first message, so the odd one is sent to a stream that is known to
    // be running.
    ASSERT_TRUE(socket.wait_until([&] { return !socket.messages().empty(); }));
    send(socket);
    ASSERT_TRUE(socket.wait_until([&] { return socket.closed(); })) << error;
    // Checks the last message, because at least one ordinary message came before the error.
    EXPECT_EQ(socket.messages().back(), json({{"error", error}, {"code", "invalid_message"}}));
  }
  expect_alive();
}

// Sockets opened and dropped in numbers, while their decoders still load or
// work, leave nothing behind: no crash, and the memory comes back.
TEST_F(HostileInput, DroppedSocketsLeaveNothingBehind) {
  // Opens four sockets, sends each 16000 samples, waits for a first message on each and destroys
  // them. The samples come from a fixed formula, so each run sends the same sound: n = 1 gives
  // 7919 % 200 = 119, so 0.3 * 119 / 200 - 0.15 = 0.0285. All values lie from -0.15 to just under
  // 0.15.
  auto churn = [&] {
    std::vector<std::unique_ptr<SocketClient>> sockets;
    for (int i = 0; i < 4; ++i) {
      sockets.push_back(std::make_unique<SocketClient>(service.socket_url(
          "channel=interviewer&token=" + service.transcribe_token(key, session) + "&sessionId=" + session)));
      std::vector<float> noise(16000);
      for (std::size_t n = 0; n < noise.size(); ++n)
        noise[n] = 0.3f * static_cast<float>((n * 7919) % 200) / 200.0f - 0.15f;
      sockets.back()->send_samples(noise);
    }
    // The result is not checked: this only gives each socket the chance to get going before it is
    // dropped.
    for (auto& socket : sockets) socket->wait_until([&] { return !socket->messages().empty(); });
    while (!sockets.empty()) sockets.pop_back();  // dropped without a goodbye
  };
  // The first round is a warm-up. Its memory is part of the baseline, so what is loaded once does
  // not look like a leak.
  churn();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the first decoders finish loading
  auto warm_kib = resident_kib(service.pid());
  // Twelve more sockets in all. If each left even 6 MiB behind, the total would be 72 MiB and
  // exceed the 64 MiB allowed over the baseline.
  for (int round = 0; round < 3; ++round) churn();
  // Decoders stop on their own threads: wait for the memory to settle, then compare.
  quillora::testing::eventually([&] { return resident_kib(service.pid()) < warm_kib + 64 * 1024; },
                                std::chrono::seconds(15));
  // Measures again rather than using the result of the wait, so a failure shows the memory at this
  // moment next to the warm figure.
  EXPECT_LT(resident_kib(service.pid()), warm_kib + 64 * 1024) << "warm " << warm_kib << " KiB";
  expect_alive();
}

// Meeting titles, session ids and search text with SQL, quotes, full-text
// query syntax, NUL bytes or 100,000 characters are data: kept and found as
// written, refused with 400 where a length is limited, never a 500.
TEST_F(HostileInput, MeetingTextAndSearchesStayData) {
  // The length is given because a string built from the literal alone would stop at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  struct Title {
    std::string title;
    long status;
  };
  // The titles of 200 and 201 "я" show that the limit counts characters: the accepted one is
  // already 400 bytes long.
  for (const auto& [title, status] : std::vector<Title>{{"'; DROP TABLE sessions; --", 201},
                                                        {"\" OR 1=1 --", 201},
                                                        {"NEAR(hash map) content:x ^y *", 201},
                                                        {nul, 201},
                                                        {repeated("я", 200), 201},
                                                        {repeated("я", 201), 400},
                                                        {std::string(100000, 'x'), 400}}) {
    auto made = service.call("POST", service.base() + "/api/sessions", json{{"title", title}}, key);
    EXPECT_EQ(made.status, status) << title.substr(0, 40);
    if (status != 201) continue;
    auto read = service.call("GET", service.base() + "/api/sessions/" + made.json_body()["id"].get<std::string>(),
                             nullptr, key);
    // Compares the whole title as read back, so a NUL that cut it short, or a quote that was
    // escaped twice, would show here.
    EXPECT_EQ(read.json_body()["session"]["title"], title);
  }
  // A NUL in the path is refused by the HTTP layer before any route sees it.
  for (const auto& [id, status] : std::vector<std::pair<std::string, long>>{{"'%20OR%20'1'='1", 404},
                                                                            {"%22%20OR%201=1%20--", 404},
                                                                            {"*", 404},
                                                                            {std::string(10000, '7'), 404},
                                                                            {"x%00y", 400}}) {
    auto answer = service.call("GET", service.base() + "/api/sessions/" + id, nullptr, key);
    EXPECT_EQ(answer.status, status) << id.substr(0, 40);
    // The code tells an id that was looked up and not found from a path that matched no route,
    // which could also answer 404.
    if (status == 404) {
      EXPECT_EQ(answer.json_body()["code"], "session_not_found") << id.substr(0, 40);
    }
  }

  // The only text the searches below should find. Each expected count of 1 refers to this entry.
  service.call("POST", service.base() + "/api/sessions/" + session + "/context",
               json{{"text", "we keep a hash map near the cache"}}, key);
  struct Search {
    std::string query;
    long status;
    std::size_t found;
  };
  // Query syntax must act as plain text. As operators, "hash OR nothing" and "NEAR(hash cache)"
  // would both match the entry, but they must find nothing, while "-cache" must find the entry
  // instead of excluding it. A lone star or quote holds no word to look for and gives an empty
  // result, not an error. 300 "я" are accepted and 301 refused, so this limit counts characters
  // too.
  for (const auto& c : std::vector<Search>{
           {"hash map", 200, 1},
           {"\"hash map\"", 200, 1},
           {"hash OR nothing", 200, 0},
           {"NEAR(hash cache)", 200, 0},
           {"content:hash", 200, 0},
           {"^hash", 200, 1},
           {"-cache", 200, 1},
           {"hash*", 200, 1},
           {"( map)", 200, 1},
           {std::string("hash\0map", 8), 200, 1},
           {"'; DROP TABLE spoken_text; --", 200, 0},
           {"*", 200, 0},
           {"\"", 200, 0},
           {repeated("я", 300), 200, 0},
           {repeated("я", 301), 400, 0},
           {std::string(100000, 'q'), 400, 0},
       }) {
    auto answer = service.call("POST", service.base() + "/api/memory/search", json{{"query", c.query}}, key);
    EXPECT_EQ(answer.status, c.status) << c.query.substr(0, 40) << answer.body.substr(0, 200);
    // A refused search has no items, so its status is all there is to compare.
    if (c.status == 200) {
      EXPECT_EQ(answer.json_body()["items"].size(), c.found) << c.query.substr(0, 40);
    }
  }
  // Only the status matters here: a question with search operators and an open quote must not make
  // the lookup behind it fail.
  for (const auto& question : {std::string("NEAR(cache) OR \" *"), std::string("x\0y")}) {
    auto answer = service.call("POST", service.base() + "/api/memory/ask",
                               json{{"question", question}, {"session_ids", {session}}, {"consent", true}}, key);
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  // Ids that would match any row if they were pasted into SQL must simply match none.
  auto source = service.call(
      "POST", service.base() + "/api/memory/source",
      json{{"session_id", "' OR 1=1 --"}, {"event_id", "' OR 1=1 --"}, {"version", "x"}, {"start", 0}, {"end", 1}},
      key);
  EXPECT_EQ(source.status, 404);
  expect_alive();
}

// Every reply the service acknowledged is still there after a kill in the
// middle of writes, and the database (its search index included) is sound.
TEST(ServiceStore, AKillInTheMiddleOfWritesLosesNoAcknowledgedEvent) {
  ServiceProcess service;
  auto key = service.login();
  std::string session = service.call("POST", service.base() + "/api/sessions", json::object(), key).json_body()["id"];
  std::mutex mutex;
  // Shared between the writer and this thread, and guarded by the mutex until the writer is
  // joined.
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The number makes each text unique, so one lost event can be told from the others. The 2000
      // letters of padding make every write larger.
      auto text = "reply " + std::to_string(i) + " " + std::string(2000, 'h');
      auto answer =
          service.call("POST", service.base() + "/api/sessions/" + session + "/context", json{{"text", text}}, key);
      // After the kill the call no longer gives 200, so the loop ends by itself and the text in
      // flight is not listed as acknowledged.
      if (answer.status != 200) break;
      std::lock_guard lock(mutex);
      acknowledged.push_back(text);
    }
  });
  // Lets the writer run until 50 replies are acknowledged, or 30 seconds at most. The lock is held
  // only for each look, so the writer can go on between them.
  quillora::testing::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return acknowledged.size() >= 50;
      },
      std::chrono::seconds(30));
  // The kill comes before the stop flag on purpose. Stopping the writer first would let its last
  // call finish, and the kill would then hit an idle service.
  service.kill_now();
  stop = true;
  // After the join no other thread touches the list, so it is read without the lock from here on.
  writer.join();
  // With few or no acknowledged replies the checks below would pass without proving much, so a
  // slow or failed start ends the test here.
  ASSERT_GE(acknowledged.size(), 50u);

  {
    // Opens the database while the service is down, so the file is checked as the kill left it.
    // The block closes it again before the restart.
    ServiceDatabase db(service);
    EXPECT_EQ(db.run("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    db.run("INSERT INTO spoken_text (spoken_text) VALUES ('integrity-check')");
  }
  service.restart();
  key = service.login();
  auto events = service.call("GET", service.base() + "/api/sessions/" + session, nullptr, key).json_body()["events"];
  std::set<std::string> kept;
  for (const auto& event : events) kept.insert(event["content"].get<std::string>());
  // Goes one way only: an event may have been stored without its answer reaching the writer, so
  // extra ones are allowed and missing ones are not.
  for (const auto& text : acknowledged) EXPECT_TRUE(kept.contains(text)) << text.substr(0, 12);
  // Numbering starts at 0 and at least 50 replies were acknowledged, so reply 7 is among them.
  // Finding it shows that the search index came through the kill along with the events.
  auto found = service.call("POST", service.base() + "/api/memory/search", json{{"query", "reply 7"}}, key);
  EXPECT_GE(found.json_body()["items"].size(), 1u) << found.body.substr(0, 200);
}

}  // namespace
}  // namespace quillora::service::testing
