// The SQL service: SQLite databases in one directory, opened by name
// ("sqlite:quillora.db"), migrated once in version order, queried with
// positional values. Foreign keys are on for every connection.
//
// Thread-safe: each connection is guarded by its own mutex; callers run these
// on the blocking pool.
#pragma once

#include "base/json.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillora::base {

struct Migration {
  int version = 0;
  std::string description;
  std::string sql;
};

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

class SqlService {
 public:
  SqlService(std::filesystem::path directory, std::map<std::string, std::vector<Migration>> migrations);
  ~SqlService();
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  // Opens (once) and migrates the database; answers its name.
  Result<std::string> load(const std::string& db);
  Result<ExecuteResult> execute(const std::string& db, const std::string& query, const json& values);
  Result<json> select(const std::string& db, const std::string& query, const json& values);
  // Closes one database, or all of them without a name; answers whether anything was closed.
  Result<bool> close(const std::optional<std::string>& db);

  // The databases configured to open at start.
  std::vector<std::string> configured_databases() const;

 private:
  struct Connection;
  Result<std::shared_ptr<Connection>> connection(const std::string& db);
  // Runs one statement with its connection locked, handing each row to on_row (when given).
  Result<ExecuteResult> run(const std::string& db, const std::string& query, const json& values,
                            const std::function<void(sqlite3_stmt*)>& on_row);

  std::filesystem::path directory_;
  std::map<std::string, std::vector<Migration>> migrations_;
  std::mutex mutex_;  // guards connections_
  std::map<std::string, std::shared_ptr<Connection>> connections_;
};

}  // namespace quillora::base
