// A service with two signed-in accounts and short ways to fill their
// meetings: sessions, the user's replies, shown hints, and interviewer finals
// (kept straight in the service's database, as the transcription stream keeps
// them: speech recognition has its own tests).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/uuid.h"
#include "service_process.h"

namespace quillora::service::testing {

// The service's database opened beside the running service (WAL lets both write).
class ServiceDatabase {
 public:
  explicit ServiceDatabase(const ServiceProcess& service) {
    EXPECT_EQ(sqlite3_open((service.dir() / "data" / "service.db").c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~ServiceDatabase() { sqlite3_close(db_); }
  ServiceDatabase(const ServiceDatabase&) = delete;
  ServiceDatabase& operator=(const ServiceDatabase&) = delete;

  // Runs one statement with text values; answers the first column of each row as text.
  std::vector<std::string> run(const std::string& sql, const std::vector<std::string>& values = {}) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    for (std::size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                        SQLITE_TRANSIENT);
    }
    std::vector<std::string> column;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      column.emplace_back(text ? text : "");
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return column;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Keeps an interviewer final on a session as the transcription stream does; answers its event id.
inline std::string keep_interviewer_final(ServiceDatabase& db, const std::string& session, const std::string& text,
                                          const std::string& occurred_at) {
  auto id = base::random_uuid();
  json body{{"channel", "interviewer"},  {"text", text},           {"utteranceId", "u-" + id},
            {"occurredAt", occurred_at}, {"lowConfidence", false}, {"decodeMs", 40}};
  db.run("INSERT INTO session_records (session_id, event_id, kind, body, created_at) VALUES (?, ?, 'transcript', ?, ?)",
         {session, id, body.dump(), occurred_at});
  return id;
}

class TwoAccounts : public ::testing::Test {
 protected:
  explicit TwoAccounts(ServiceProcess::Settings settings = {}) : service(std::move(settings)) {
    key = service.login();
    other_key = service
                    .call("POST", service.base() + "/api/auth/register",
                          json{{"email", "eve@example.org"}, {"password", "another secret"}})
                    .json_body()["license_key"];
  }

  ServiceProcess::Answer call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return service.call(method, service.base() + path, body, key);
  }
  ServiceProcess::Answer post(const std::string& path, const json& body = json::object()) {
    return call("POST", path, body);
  }
  ServiceProcess::Answer get(const std::string& path) { return call("GET", path); }

  std::string new_session(const std::string& title = "", const std::string& mode = "general") {
    auto made = post("/api/sessions", json{{"mode", mode}, {"title", title}});
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json_body()["id"];
  }
  // The user's reply; answers its event id.
  std::string reply(const std::string& session, const std::string& text, const std::string& occurred_at = "") {
    json body{{"text", text}};
    if (!occurred_at.empty()) body["occurredAt"] = occurred_at;
    auto saved = post("/api/sessions/" + session + "/context", body);
    EXPECT_EQ(saved.status, 200) << saved.body;
    return saved.json_body()["eventId"];
  }
  // A shown hint; answers its event id.
  std::string hint(const std::string& session, const std::string& question, const std::string& text) {
    auto saved =
        post("/api/sessions/" + session + "/hints", json{{"key", "v2:k"}, {"question", question}, {"hint", text}});
    EXPECT_EQ(saved.status, 200) << saved.body;
    return saved.json_body()["eventId"];
  }
  std::string interviewer(const std::string& session, const std::string& text, const std::string& occurred_at) {
    ServiceDatabase db(service);
    return keep_interviewer_final(db, session, text, occurred_at);
  }

  ServiceProcess service;
  std::string key, other_key;
};

}  // namespace quillora::service::testing
