#include <gtest/gtest.h>

#include "service_process.h"

namespace quillora::service::testing {
namespace {

class Sessions : public ::testing::Test {
 protected:
  Sessions() {
    key = service.login();
    auto other = service.call("POST", service.base() + "/api/auth/register",
                              json{{"email", "eve@example.org"}, {"password", "another secret"}});
    other_key = other.json_body()["license_key"];
  }
  ServiceProcess::Answer post(const std::string& path, const json& body, const std::string& as) {
    return service.call("POST", service.base() + path, body, as);
  }

  ServiceProcess service;
  std::string key, other_key;
};

TEST_F(Sessions, ACallIsCreatedRecordedEndedAndListed) {
  auto created = post("/api/sessions", json{{"mode", "behavioral"}}, key);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.json_body()["id"];
  auto path = "/api/sessions/" + id;

  auto reply = post(path + "/context",
                    json{{"role", "candidate"},
                         {"source", "microphone"},
                         {"text", "I led the migration"},
                         {"utteranceId", "2#u1"},
                         {"occurredAt", "2026-12-15T06:00:00Z"}},
                    key);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json_body()["saved"], true);
  EXPECT_EQ(reply.json_body()["text"], "I led the migration");
  EXPECT_EQ(reply.json_body()["occurredAt"], "2026-12-15T06:00:00Z");
  EXPECT_TRUE(reply.json_body()["serverOccurredAt"].is_string());
  EXPECT_EQ(
      post(path + "/hints", json{{"key", "v2:x-e1"}, {"question", "Tell me about a migration"}, {"hint", "Scope"}}, key)
          .json_body()["recorded"],
      true);
  EXPECT_EQ(
      post(path + "/observations", json{{"kind", "visible_answer"}, {"latency_ms", 900}}, key).json_body()["recorded"],
      true);
  auto summary = post(path + "/summary", json::object(), key);
  EXPECT_NE(summary.json_body()["summary"].get<std::string>().find("Tell me about a migration"), std::string::npos);
  EXPECT_EQ(post(path + "/end", json::object(), key).json_body()["ended"], true);

  auto read = service.call("GET", service.base() + path, nullptr, key).json_body();
  EXPECT_EQ(read["mode"], "behavioral");
  EXPECT_EQ(read["ended"], true);
  EXPECT_EQ(read["records"].size(), 3u);
  auto list = service.call("GET", service.base() + "/api/sessions", nullptr, key).json_body()["sessions"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);

  EXPECT_EQ(service.call("DELETE", service.base() + path, nullptr, key).json_body()["deleted"], true);
  EXPECT_EQ(service.call("GET", service.base() + path, nullptr, key).status, 404);
}

TEST_F(Sessions, AnotherAccountsSessionIsNotFound) {
  std::string id = post("/api/sessions", json{{"mode", "coding"}}, key).json_body()["id"];
  for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"DELETE", ""}, {"POST", "/end"}, {"POST", "/context"}, {"POST", "/hints"}}) {
    auto answer = service.call(method, service.base() + "/api/sessions/" + id + suffix,
                               method == "POST" ? json{{"text", "x"}} : json(nullptr), other_key);
    EXPECT_EQ(answer.status, 404) << method << suffix;
  }
  EXPECT_TRUE(
      service.call("GET", service.base() + "/api/sessions", nullptr, other_key).json_body()["sessions"].empty());
  EXPECT_EQ(post("/api/sessions", json{{"mode", "karaoke"}}, key).status, 400);
}

}  // namespace
}  // namespace quillora::service::testing
