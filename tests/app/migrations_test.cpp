// The local database schema: fresh creation, upgrade of an older database,
// triggers and constraints.
#include <gtest/gtest.h>

#include "app/migrations.h"
#include "temp_dir.h"

namespace quillora::app {
namespace {

using base::SqlService;

constexpr const char* kDb = "sqlite:quillora.db";

// Limits the schema to its first count migrations, which lets a test create an older database and
// upgrade it later. count must not exceed the list, since resize would then add empty migrations.
std::map<std::string, std::vector<base::Migration>> first(std::size_t count) {
  auto all = database_migrations();
  all.resize(count);
  return {{kDb, all}};
}

// Uses EXPECT because ASSERT needs a function that returns void. A failed query is reported and
// yields an empty array.
json rows(SqlService& sql, const std::string& query, json values = json::array()) {
  auto result = sql.select(kDb, query, values);
  EXPECT_TRUE(result) << result.error();
  return result.value_or(json::array());
}

// ASSERT leaves only this helper, so the calling test goes on after a failed statement.
void exec(SqlService& sql, const std::string& query, json values = json::array()) {
  auto result = sql.execute(kDb, query, values);
  ASSERT_TRUE(result) << result.error();
}

TEST(Migrations, AppliedOnceInOrderAndRecorded) {
  testing::TempDir dir;
  {
    // This service closes at the end of its scope, so the next one opens a database that already
    // has the four versions recorded. A migration applied twice would show up as a failed load or
    // extra rows.
    SqlService sql(dir.path(), first(4));
    ASSERT_TRUE(sql.load(kDb));
  }
  SqlService again(dir.path(), first(4));
  ASSERT_TRUE(again.load(kDb));
  EXPECT_EQ(rows(again, "SELECT version, description FROM _quillora_migrations ORDER BY version"),
            json::parse(R"([{"version":1,"description":"create_system_prompts_table"},
                            {"version":2,"description":"create_chat_history_tables"},
                            {"version":3,"description":"add_conversation_owner"},
                            {"version":4,"description":"add_conversation_screen_artifact"}])"));
  // The prefix leaves out the indexes SQLite creates by itself, whose names begin with
  // sqlite_autoindex.
  auto indexes = rows(again, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes.size(), 7u);
}

TEST(Migrations, AVersionTwoDatabaseGainsTheOwnerColumnAndKeepsItsRows) {
  testing::TempDir dir;
  {
    SqlService old(dir.path(), first(2));
    // The row is written before versions 3 and 4 add owner_account_id and screen_artifact, so both
    // must read null after the upgrade.
    exec(old, "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 'Interview', 1, 2)");
    exec(old,
         "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m1', 'c1', 'user', 'hi', 2)");
  }
  SqlService upgraded(dir.path(), first(4));
  ASSERT_TRUE(upgraded.load(kDb));
  EXPECT_EQ(rows(upgraded, "SELECT id, title, owner_account_id, screen_artifact FROM conversations"),
            json::parse(R"([{"id":"c1","title":"Interview","owner_account_id":null,"screen_artifact":null}])"));
  EXPECT_EQ(rows(upgraded, "SELECT count(*) AS n FROM messages")[0]["n"], 1);
}

TEST(Migrations, MessagesMoveTheirConversationUpAndCascadeOnDelete) {
  testing::TempDir dir;
  SqlService sql(dir.path(), first(4));
  exec(sql,
       "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('a', 'A', 1, 100), ('b', 'B', 1, 200)");
  exec(sql,
       "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'a', 'assistant', 'x', 300)");
  // Conversation b is the newer one at 200 until the message at 300 lifts a above it.
  EXPECT_EQ(rows(sql, "SELECT id FROM conversations ORDER BY updated_at DESC")[0]["id"], "a");
  exec(sql, "UPDATE messages SET content = 'y', timestamp = 400 WHERE id = 'm'");
  // Editing a message counts too: its new timestamp of 400 becomes the conversation's updated_at.
  EXPECT_EQ(rows(sql, "SELECT updated_at FROM conversations WHERE id = 'a'")[0]["updated_at"], 400);
  exec(sql, "DELETE FROM conversations WHERE id = 'a'");
  EXPECT_EQ(rows(sql, "SELECT count(*) AS n FROM messages")[0]["n"], 0);
}

TEST(Migrations, RejectsUnknownRolesAndOrphanMessages) {
  testing::TempDir dir;
  SqlService sql(dir.path(), first(4));
  exec(sql, "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('a', 'A', 1, 1)");
  // The conversation exists, so only the role can cause the refusal. The statement after it has a
  // valid role but a missing conversation.
  EXPECT_FALSE(sql.execute(kDb,
                           "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES "
                           "('m', 'a', 'moderator', 'x', 1)",
                           json::array()));
  EXPECT_FALSE(sql.execute(kDb,
                           "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES "
                           "('m', 'missing', 'user', 'x', 1)",
                           json::array()));
}

TEST(Migrations, PromptTimestampRefreshesUnlessTheUpdateSetsIt) {
  testing::TempDir dir;
  SqlService sql(dir.path(), first(4));
  // A fixed date in the past makes the refresh visible even if the whole test runs within one
  // second.
  exec(sql,
       "INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES "
       "('p', 'x', '2020-01-01 00:00:00', '2020-01-01 00:00:00')");
  exec(sql, "UPDATE system_prompts SET prompt = 'y' WHERE name = 'p'");
  EXPECT_NE(rows(sql, "SELECT updated_at FROM system_prompts")[0]["updated_at"], "2020-01-01 00:00:00");
  // A time given by the statement itself must survive, so the trigger may not replace it with the
  // current one.
  exec(sql, "UPDATE system_prompts SET prompt = 'z', updated_at = '2021-05-05 05:05:05' WHERE name = 'p'");
  EXPECT_EQ(rows(sql, "SELECT updated_at FROM system_prompts")[0]["updated_at"], "2021-05-05 05:05:05");
}

}  // namespace
}  // namespace quillora::app
