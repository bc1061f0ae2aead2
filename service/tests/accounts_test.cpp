/*
 * Drives a running service over HTTP through sign-up, login, key refresh, refusals and data
 * deletion. Each test starts its own ServiceProcess, takes a key from register or login and passes
 * it to later calls as their last plain argument. claims_of() looks inside such a key, so a test
 * can compare the account it names with the one the service answers.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "service_process.h"

namespace quillora::service::testing {
namespace {

// Takes the text between the first and second dot and decodes it as unpadded URL-safe base64
// holding JSON. For "a.b.c" the dots are at 1 and 3, so the part is "b". The signature is not
// checked here.
json claims_of(const std::string& key) {
  auto first = key.find('.');
  auto second = key.find('.', first + 1);
  EXPECT_NE(second, std::string::npos);
  auto part = key.substr(first + 1, second - first - 1);
  // Base64 text is longer than the bytes it stands for, so its own size is buffer enough. The
  // resize below cuts the unused zero bytes, which the JSON parser would reject.
  std::string bytes(part.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), part.data(), part.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  bytes.resize(length);
  return json::parse(bytes);
}

TEST(Accounts, RegisterLoginAndMeAnswerTheAccountAndASignedKey) {
  ServiceProcess service;
  auto registered = service.call("POST", service.base() + "/api/auth/register",
                                 json{{"email", "Ada@Example.org"}, {"password", "correct horse"}});
  ASSERT_EQ(registered.status, 201) << registered.body;
  auto answer = registered.json_body();
  // The address was sent with capitals and comes back lower-cased; the login below uses that form
  // and must reach the same account.
  EXPECT_EQ(answer["account"]["email"], "ada@example.org");
  EXPECT_FALSE(answer["account"]["id"].get<std::string>().empty());
  EXPECT_TRUE(answer["account"]["created_at"].is_string());
  EXPECT_EQ(answer["expires_in"], 3600);
  auto claims = claims_of(answer["license_key"]);
  EXPECT_EQ(claims["sub"], answer["account"]["id"]);
  EXPECT_GT(claims["exp"].get<std::int64_t>(), claims["iat"].get<std::int64_t>());

  auto login = service.call("POST", service.base() + "/api/auth/login",
                            json{{"email", "ada@example.org"}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200);
  auto me = service.call("GET", service.base() + "/api/me", nullptr, login.json_body()["license_key"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json_body()["account"], answer["account"]);
}

TEST(Accounts, RefusalsAnswerAnErrorAndACode) {
  ServiceProcess service;
  struct Case {
    std::string path;
    json body;
    std::string key;
    long status;
    std::string code;
  };
  std::string forged = service.login();
  // The last character always changes: "A" becomes "B" and anything else becomes "A", so this is
  // never the key that login returned.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  for (const auto& [path, body, key, status, code] : std::vector<Case>{
           {"/api/auth/register",
            {{"email", "demo@quillora.local"}, {"password", "long enough"}},
            "",
            409,
            "email_taken"},
           {"/api/auth/register", {{"email", "not-an-email"}, {"password", "long enough"}}, "", 400, "invalid_email"},
           {"/api/auth/register", {{"email", "b@example.org"}, {"password", "short"}}, "", 400, "weak_password"},
           {"/api/auth/login",
            {{"email", "demo@quillora.local"}, {"password", "wrong password"}},
            "",
            401,
            "invalid_credentials"},
           {"/api/auth/login", {{"email", "demo@quillora.local"}}, "", 400, "invalid_request"},
           {"/api/me", nullptr, "", 401, "not_authenticated"},
           {"/api/me", nullptr, forged, 401, "not_authenticated"},
           {"/api/no-such-thing", nullptr, "", 404, "not_found"},
       }) {
    // A null body selects GET, and an empty key stands for a caller who is not signed in.
    auto answer = service.call(body.is_null() ? "GET" : "POST", service.base() + path, body, key);
    EXPECT_EQ(answer.status, status) << path << " " << answer.body;
    EXPECT_EQ(answer.json_body()["code"], code) << path;
    EXPECT_TRUE(answer.json_body()["error"].is_string()) << path;
  }
}

TEST(Accounts, AnExpiredKeyIsRefusedAndRefreshedOnTheSameAccount) {
  // Keys carry whole seconds: a 2 s lifetime leaves the fresh key at least 1 s to be used in.
  ServiceProcess service(ServiceProcess::Settings{{"QUILLORA_SERVICE_KEY_LIFETIME", "2"}});
  auto key = service.login();
  // Even if the last whole second still counted as valid, a 2 s key would be over after 3 s; the
  // extra 100 ms puts the call past that.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto expired = service.call("GET", service.base() + "/api/me", nullptr, key);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json_body()["code"], "token_expired");

  // The expired key, just refused by /api/me, is itself what the refresh accepts; no password is
  // sent again.
  auto refreshed = service.call("POST", service.base() + "/api/auth/refresh", json::object(), key);
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  std::string fresh = refreshed.json_body()["license_key"];
  EXPECT_EQ(claims_of(fresh)["sub"], claims_of(key)["sub"]);
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, fresh).status, 200);
}

TEST(Accounts, AnOldClientIsToldToUpdate) {
  ServiceProcess service(ServiceProcess::Settings{{"QUILLORA_SERVICE_MIN_CLIENT_VERSION", "0.2.0"}});
  auto body = json{{"email", "demo@quillora.local"}, {"password", "quillora-demo"}};
  // Both logins send the same correct password, so the version header alone decides. The second
  // one equals the minimum, which is still accepted.
  auto old = service.call("POST", service.base() + "/api/auth/login", body, "", {{"X-Client-Version", "0.1.7"}});
  EXPECT_EQ(old.status, 426);
  EXPECT_EQ(old.json_body()["code"], "client_update_required");
  EXPECT_EQ(old.json_body()["minVersion"], "0.2.0");
  EXPECT_EQ(service.call("POST", service.base() + "/api/auth/login", body, "", {{"X-Client-Version", "0.2.0"}}).status,
            200);
}

TEST(Accounts, DeletingTheDataRemovesTheSessions) {
  ServiceProcess service;
  auto key = service.login();
  // A session has to exist first, or the empty list at the end would prove nothing.
  ASSERT_EQ(service.call("POST", service.base() + "/api/sessions", json{{"mode", "coding"}}, key).status, 201);
  auto deleted = service.call("POST", service.base() + "/api/account/delete-data", json::object(), key);
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.json_body()["deleted"], true);
  EXPECT_TRUE(service.call("GET", service.base() + "/api/sessions", nullptr, key).json_body()["sessions"].empty());
}

}  // namespace
}  // namespace quillora::service::testing
