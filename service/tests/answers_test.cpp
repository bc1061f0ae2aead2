#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <fstream>

#include "loopback_http.h"
#include "service_process.h"

namespace quillora::service::testing {
namespace {

struct Event {
  std::string name;
  std::string data;
};

// Server-sent events as the app reads them: blank lines separate events.
std::vector<Event> events_of(const std::string& body) {
  std::vector<Event> events;
  std::size_t at = 0;
  while (at < body.size()) {
    auto end = body.find("\n\n", at);
    if (end == std::string::npos) end = body.size();
    Event event;
    std::istringstream lines(body.substr(at, end - at));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) event.data = line.substr(6);
    }
    if (!event.data.empty()) events.push_back(event);
    at = end + 2;
  }
  return events;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

class Answers : public ::testing::Test {
 protected:
  Answers() : Answers(ServiceProcess::Settings{}) {}
  explicit Answers(ServiceProcess::Settings settings) : service(std::move(settings)) {
    key = service.login();
    session = service.call("POST", service.base() + "/api/sessions", json{{"mode", "coding"}}, key).json_body()["id"];
  }

  // The streamed text, the side events and the raw events of one answer.
  struct Streamed {
    long status = 0;
    std::string text;
    std::vector<Event> events;
    std::vector<std::string> finish_reasons;
  };

  Streamed ask(const json& body) {
    auto answer = service.call("POST", service.base() + "/api/orchestrate", body, key);
    Streamed streamed{.status = answer.status, .events = events_of(answer.body)};
    for (const auto& event : streamed.events) {
      if (!event.name.empty() || event.data == "[DONE]") continue;
      auto chunk = json::parse(event.data);
      if (!chunk.contains("choices")) continue;
      streamed.text += chunk["choices"][0]["delta"].value("content", "");
      if (!chunk["choices"][0]["finish_reason"].is_null())
        streamed.finish_reasons.push_back(chunk["choices"][0]["finish_reason"]);
    }
    return streamed;
  }

  ServiceProcess service;
  std::string key;
  std::string session;
};

TEST_F(Answers, AProseAnswerStreamsItsTextThenItsSourcesTimingAndDone) {
  std::string request_id = "3f2c1b7e-9d1a-4c55-8e3b-2a6f0c9d4e11";
  auto answer = ask(json{{"kind", "prose"},
                         {"mode", "coding"},
                         {"transcript", "What is a hash map?"},
                         {"sessionId", session},
                         {"liveSourceRequestId", request_id}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.text.find("[local]"), std::string::npos);  // the local responder says so
  EXPECT_NE(answer.text.find("hash map"), std::string::npos);
  EXPECT_EQ(answer.finish_reasons, std::vector<std::string>{"stop"});
  ASSERT_GE(answer.events.size(), 4u);
  EXPECT_EQ(answer.events.back().data, "[DONE]");
  auto timing = json::parse(answer.events[answer.events.size() - 2].data);
  EXPECT_EQ(timing["type"], "timing");
  EXPECT_LE(timing["firstTokenMs"].get<int>(), timing["totalMs"].get<int>());

  auto sources = std::ranges::find(answer.events, "live-answer-sources", &Event::name);
  ASSERT_NE(sources, answer.events.end());
  auto binding = json::parse(sources->data);
  EXPECT_EQ(binding["requestId"], request_id);
  EXPECT_EQ(binding["sessionId"], session);
  EXPECT_EQ(binding["answerDigest"], sha256_hex(answer.text));
  ASSERT_EQ(binding["sources"].size(), 1u);
  auto source = binding["sources"][0];
  EXPECT_EQ(source["relation"], "question");
  EXPECT_EQ(source["quote"], "What is a hash map?");

  auto resolved =
      service.call("POST", service.base() + "/api/live-answer-sources/resolve", json{{"token", source["token"]}}, key);
  ASSERT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.json_body(), source);
}

TEST_F(Answers, EveryKindAnswersInItsShape) {
  auto design = ask(json{{"kind", "design"}, {"transcript", "Design a URL shortener"}});
  auto diagram = json::parse(design.text)["diagram"];
  EXPECT_GE(diagram["nodes"].size(), 2u);
  EXPECT_GE(diagram["edges"].size(), 1u);
  EXPECT_FALSE(diagram["say"].empty());

  auto shot = ask(json{{"kind", "shot"},
                       {"shot", {{"style", "code"}, {"task", "two sum"}}},
                       {"history", json::array({{{"role", "interviewer"}, {"text", "Solve it"}}})}});
  auto shot_source = std::ranges::find(shot.events, "shot-source", &Event::name);
  ASSERT_NE(shot_source, shot.events.end());
  EXPECT_EQ(json::parse(shot_source->data)["frameCount"], 1);
  EXPECT_EQ(json::parse(shot_source->data)["conversation"][0]["text"], "Solve it");

  for (const char* kind : {"skeleton", "solution"}) {
    auto answer = ask(json{{"kind", kind}, {"transcript", "Reverse a linked list"}});
    EXPECT_FALSE(answer.text.empty()) << kind;
    EXPECT_EQ(std::ranges::count(answer.events, "live-answer-sources", &Event::name), 0) << kind;
  }
  auto refused =
      service.call("POST", service.base() + "/api/orchestrate", json{{"kind", "poem"}, {"transcript", "x"}}, key);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      service.call("POST", service.base() + "/api/orchestrate", json{{"kind", "prose"}, {"transcript", "x"}}).status,
      401);
}

TEST_F(Answers, RefineAnswersCarryTheRefineHeader) {
  auto refine = soup_call(
      service.base() + "/api/orchestrate",
      json{{"kind", "prose"}, {"transcript", "Why Rust?"}, {"refine", {{"action", "shorter"}, {"answer", "Because."}}}},
      key);
  EXPECT_EQ(refine.headers["x-companion-refine"], "1");
  EXPECT_EQ(refine.headers["Content-Type"], "text/event-stream");
  auto plain =
      soup_call(service.base() + "/api/orchestrate", json{{"kind", "prose"}, {"transcript", "Why Rust?"}}, key);
  EXPECT_FALSE(plain.headers.contains("x-companion-refine"));
}

TEST_F(Answers, ModelsNameTheLocalResponder) {
  auto models = service.call("GET", service.base() + "/api/models", nullptr, key).json_body()["models"];
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["id"], "local");
}

class UpstreamAnswers : public ::testing::Test {
 protected:
  quillora::testing::HttpTestServer model;  // stands in for an OpenAI-compatible endpoint
};

TEST_F(UpstreamAnswers, AConfiguredChatModelIsStreamedThrough) {
  model.answer(200,
               "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
               "data: {\"choices\":[{\"delta\":{\"content\":\"A hash map \"}}]}\n\n"
               "data: {\"choices\":[{\"delta\":{\"content\":\"maps keys to values.\"},\"finish_reason\":\"stop\"}]}\n\n"
               "data: [DONE]\n\n");
  ServiceProcess service(ServiceProcess::Settings{
      {"QUILLORA_CHAT_URL", "http://127.0.0.1:" + std::to_string(model.port()) + "/v1/chat/completions"},
      {"QUILLORA_CHAT_MODEL", "test-model"},
      {"QUILLORA_CHAT_KEY", "sk-test"}});
  std::string key = service.login();
  auto answer = service.call("POST", service.base() + "/api/orchestrate",
                             json{{"kind", "skeleton"}, {"transcript", "What is a hash map?"}}, key);
  ASSERT_EQ(answer.status, 200);
  std::string text;
  auto events = events_of(answer.body);
  for (const auto& event : events) {
    if (event.data == "[DONE]") continue;
    auto chunk = json::parse(event.data);
    if (chunk.contains("choices")) text += chunk["choices"][0]["delta"].value("content", "");
  }
  EXPECT_EQ(text, "A hash map maps keys to values.");
  EXPECT_EQ(events.back().data, "[DONE]");
  auto request = model.last_request();
  EXPECT_NE(request.find("Authorization: Bearer sk-test"), std::string::npos);
  auto body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["model"], "test-model");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"][1]["content"], "What is a hash map?");
  EXPECT_EQ(service.call("GET", service.base() + "/api/models", nullptr, key).json_body()["models"][0]["id"],
            "test-model");

  model.answer(500, "{\"error\":\"overloaded\"}");
  auto failed = events_of(
      service.call("POST", service.base() + "/api/orchestrate", json{{"kind", "skeleton"}, {"transcript", "x"}}, key)
          .body);
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(json::parse(failed[failed.size() - 2].data)["type"], "error");
}

class Faults : public Answers {
 protected:
  Faults() : Answers(ServiceProcess::Settings{{"QUILLORA_SERVICE_TEST_FAULTS", "1"}}) {}
  void set(const json& rules) {
    ASSERT_EQ(service.call("POST", service.origin() + "/__test/faults", json{{"rules", rules}}).status, 200);
  }
};

TEST_F(Faults, ChosenRoutesAnswerAStatusDropOrStopMidStream) {
  set(json::array({{{"path", "/api/v2/companion/api/me"}, {"status", 503}, {"times", 1}}}));
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, key).status, 503);
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, key).status, 200);

  set(json::array({{{"path", "/api/v2/companion/api/me"}, {"drop", true}}}));
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, key).status, 0);  // no answer at all

  set(json::array({{{"path", "/api/v2/companion/api/orchestrate"}, {"cutAfter", 3}}}));
  auto cut = ask(json{{"kind", "prose"}, {"transcript", "What is a hash map?"}});
  EXPECT_LE(cut.events.size(), 3u);
  EXPECT_TRUE(cut.events.empty() || cut.events.back().data != "[DONE]");

  set(json::array({{{"path", "/api/v2/companion/api/models"}, {"delayMs", 300}}}));
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(service.call("GET", service.base() + "/api/models", nullptr, key).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
}

TEST(NoFaults, TheFaultEndpointDoesNotExistByDefault) {
  ServiceProcess service;
  EXPECT_EQ(service.call("POST", service.origin() + "/__test/faults", json{{"rules", json::array()}}).status, 404);
}

TEST(Updates, ANewerSignedPackageIsOfferedOthersGet204) {
  ServiceProcess without;
  EXPECT_EQ(without.call("GET", without.origin() + "/api/update/linux/x86_64/0.1.7").status, 204);

  quillora::testing::TempDir updates;
  std::ofstream(updates.path() / "quillora-0.2.0") << "new program";
  std::ofstream(updates.path() / "update.json") << json{
      {"version", "0.2.0"}, {"notes", "Faster answers"}, {"package", "quillora-0.2.0"}, {"signature", "c2lnbmF0dXJl"}};
  ServiceProcess service(ServiceProcess::Settings{{"QUILLORA_SERVICE_UPDATES", updates.path().string()}});
  auto offered = service.call("GET", service.origin() + "/api/update/linux/x86_64/0.1.7");
  ASSERT_EQ(offered.status, 200);
  auto offer = offered.json_body();
  EXPECT_EQ(offer["version"], "0.2.0");
  EXPECT_EQ(offer["notes"], "Faster answers");
  EXPECT_EQ(offer["signature"], "c2lnbmF0dXJl");
  EXPECT_TRUE(offer["pub_date"].is_string());
  EXPECT_EQ(service.call("GET", offer["url"]).body, "new program");
  EXPECT_EQ(service.call("GET", service.origin() + "/api/update/linux/x86_64/0.2.0").status, 204);
  EXPECT_EQ(service.call("GET", service.origin() + "/updates/update.json").status, 404);
}

}  // namespace
}  // namespace quillora::service::testing
