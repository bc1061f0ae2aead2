/*
 * Drives SqlService against real SQLite files in a temporary directory. A service is built from a
 * directory and a map from database name to migrations; the calls then go straight to execute,
 * select or load, and migrations are applied on the way to the first statement. Refusals are
 * compared as error text, and the checks after them show that the refused statement left no trace.
 * To see what really reached the disk, two tests open a second service on the same directory, one
 * of them after its writer process was killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "base/sql.h"
#include "temp_dir.h"

namespace quillora::base {
namespace {

TEST(SqlService, ExecutesAndSelectsWithPositionalValues) {
  testing::TempDir dir;
  SqlService sql(dir.path(), {{"sqlite:t.db",
                               {{1, "create",
                                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, "
                                 "score REAL, flag INTEGER, extra TEXT)"}}}});
  auto inserted = sql.execute("sqlite:t.db", "INSERT INTO t (name, score, flag, extra) VALUES (?, ?, ?, ?)",
                              json::array({"ann", 1.5, true, json{{"k", 1}}}));
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(inserted->rows_affected, 1);
  EXPECT_EQ(inserted->last_insert_id, 1);
  auto rows = sql.select("sqlite:t.db", "SELECT * FROM t WHERE name = ?", json::array({"ann"}));
  ASSERT_TRUE(rows) << rows.error();
  // SQLite has no boolean or JSON column type, so true comes back as 1 and the object as its JSON
  // text. The id is 1 because the row is the table's first.
  EXPECT_EQ(*rows, json::parse(R"([{"id":1,"name":"ann","score":1.5,"flag":1,"extra":"{\"k\":1}"}])"));
  // A value can never become SQL: it is bound, not spliced.
  ASSERT_TRUE(sql.select("sqlite:t.db", "SELECT * FROM t WHERE name = ?", json::array({"x' OR '1'='1"})));
  // Spliced in, the text would read name = 'x' OR '1'='1' and return ann's row; bound, it is just
  // a name nobody has.
  EXPECT_TRUE(sql.select("sqlite:t.db", "SELECT * FROM t WHERE name = ?", json::array({"x' OR '1'='1"}))->empty());
}

TEST(SqlService, RejectsBadNamesCountsAndStatements) {
  testing::TempDir dir;
  SqlService sql(dir.path(), {});
  EXPECT_FALSE(sql.load("quillora.db"));
  EXPECT_FALSE(sql.load("sqlite:../escape.db"));
  EXPECT_FALSE(sql.load("sqlite:/etc/passwd"));
  // Opening a missing SQLite file normally creates it, so the refusal has to come before the open.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.db"));
  ASSERT_TRUE(sql.execute("sqlite:x.db", "CREATE TABLE a (v)", json::array()));
  // SQLite treats an unbound parameter as NULL, so without a count check this insert would quietly
  // store an empty row.
  EXPECT_EQ(sql.execute("sqlite:x.db", "INSERT INTO a VALUES (?)", json::array()).error(),
            "statement takes 1 values, 0 given");
  EXPECT_EQ(sql.execute("sqlite:x.db", "INSERT INTO a VALUES (1); DROP TABLE a", json::array()).error(),
            "only one statement per call");
  // Table a can still be read, so the DROP behind the semicolon never ran.
  EXPECT_TRUE(sql.select("sqlite:x.db", "SELECT * FROM a", json::array()));
}

TEST(SqlService, AFailedMigrationFailsTheLoadAndLeavesNothingHalfDone) {
  testing::TempDir dir;
  // The second migration's first statement is valid; it fails on its second, because table one
  // exists since migration 1. That leaves something to roll back.
  SqlService sql(dir.path(),
                 {{"sqlite:m.db",
                   {{1, "good", "CREATE TABLE one (v)"}, {2, "bad", "CREATE TABLE two (v); CREATE TABLE one (v)"}}}});
  auto loaded = sql.load("sqlite:m.db");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("migration 2 (bad) failed"), std::string::npos) << loaded.error();
  // Opened without migrations, so it shows what is on disk instead of trying the bad one again.
  SqlService reopened(dir.path(), {});
  auto tables = reopened.select("sqlite:m.db", "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                                json::array());
  ASSERT_TRUE(tables);
  // Table two is gone although its CREATE succeeded, while migration 1 stays: each migration
  // commits or rolls back by itself. The underscore sorts before the letters.
  EXPECT_EQ(*tables, json::parse(R"([{"name":"_quillora_migrations"},{"name":"one"}])"));
}

TEST(SqlService, StatementsStayInsideTheirDatabaseAndLeaveTheEngineAlone) {
  testing::TempDir dir;
  // Beside the service's own data directory, not in it, so a file written there means a statement
  // got out.
  auto outside = (dir.path() / "outside.db").string();
  SqlService sql(dir.path() / "data",
                 {{"sqlite:app.db", {{1, "create", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"}}}});
  const std::string refused[] = {
      "ATTACH DATABASE '" + outside + "' AS other",
      "VACUUM INTO '" + outside + "'",
      "VACUUM",
      "DETACH DATABASE main",
      "SELECT load_extension('/tmp/lib.so')",
      "PRAGMA writable_schema = ON",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA foreign_keys = OFF",
      "PRAGMA user_version = 7",
      "PRAGMA trusted_schema = ON",
  };
  for (const auto& statement : refused) {
    auto done = sql.execute("sqlite:app.db", statement, json::array());
    ASSERT_FALSE(done) << statement;
    EXPECT_TRUE(done.error().starts_with("statement not allowed: only this database can be used")) << done.error();
  }
  EXPECT_FALSE(std::filesystem::exists(outside));

  // What the interface does every day still works, schema reads included.
  ASSERT_TRUE(sql.execute("sqlite:app.db", "INSERT INTO notes (body) VALUES (?)", json::array({"hello"})));
  ASSERT_TRUE(sql.execute("sqlite:app.db", "CREATE TEMP TABLE scratch (v)", json::array()));
  auto columns = sql.select("sqlite:app.db", "PRAGMA table_info(notes)", json::array());
  ASSERT_TRUE(columns) << columns.error();
  // table_info gives one row per column: id and body.
  EXPECT_EQ(columns->size(), 2u);
  auto keys = sql.select("sqlite:app.db", "PRAGMA foreign_keys", json::array());
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ((*keys)[0]["foreign_keys"], 1);
}

// A writer killed at any moment leaves a sound database holding every row it
// saw committed: a child inserts one row per transaction and reports each id
// through a pipe once the insert returned; the parent kills it mid-way.
TEST(SqlService, AKilledWriterLeavesASoundDatabaseWithEveryCommittedRow) {
  testing::TempDir dir;
  const std::map<std::string, std::vector<Migration>> schema{
      {"sqlite:k.db", {{1, "create", "CREATE TABLE rows (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"}}}};
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // Fork before the parent has a service: an SQLite connection must not be carried across a fork.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    SqlService sql(dir.path(), schema);
    for (std::int64_t id = 1;; ++id) {
      if (!sql.execute("sqlite:k.db", "INSERT INTO rows (id, body) VALUES (?, ?)",
                       json::array({id, std::string(3000, 'x')}))) {
        // _exit skips the destructors and exit handlers copied from the parent, so the child can't
        // act as a second test run.
        _exit(1);
      }
      // Reported after execute returned, so an id in the pipe stands for a finished commit. Eight
      // bytes are written atomically, so the kill can't leave half an id.
      if (write(pipe_ends[1], &id, sizeof id) != sizeof id) _exit(1);
    }
  }
  // With this end still open here, the reads after the kill would never see end of file and the
  // test would hang.
  close(pipe_ends[1]);
  std::vector<std::int64_t> committed;
  std::int64_t id = 0;
  while (committed.size() < 300 && read(pipe_ends[0], &id, sizeof id) == sizeof id) committed.push_back(id);
  kill(child, SIGKILL);
  // Wait until the child is really gone, and its file locks with it, before the database is opened
  // again.
  waitpid(child, nullptr, 0);
  while (read(pipe_ends[0], &id, sizeof id) == sizeof id) committed.push_back(id);
  close(pipe_ends[0]);
  // Fewer than 300 means the child gave up on an error before it was killed.
  ASSERT_GE(committed.size(), 300u);

  // The same schema again: migration 1 must be known as applied, since its CREATE TABLE would fail
  // a second time.
  SqlService reopened(dir.path(), schema);
  auto check = reopened.select("sqlite:k.db", "PRAGMA integrity_check", json::array());
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(*check, json::parse(R"([{"integrity_check":"ok"}])"));
  auto mode = reopened.select("sqlite:k.db", "PRAGMA journal_mode", json::array());
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ((*mode)[0]["journal_mode"], "wal");
  auto rows = reopened.select("sqlite:k.db", "SELECT id FROM rows", json::array());
  ASSERT_TRUE(rows) << rows.error();
  std::set<std::int64_t> present;
  for (const auto& row : *rows) present.insert(row["id"].get<std::int64_t>());
  // Checked in one direction: the kill may fall between a commit and its report, so an extra row
  // is no error.
  for (auto committed_id : committed) EXPECT_TRUE(present.contains(committed_id)) << committed_id;
}

}  // namespace
}  // namespace quillora::base
