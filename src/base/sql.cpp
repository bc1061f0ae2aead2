#include "base/sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace quillora::base {

namespace {

constexpr std::string_view kPrefix = "sqlite:";

// Maps "sqlite:notes.db" to notes.db inside the directory, and refuses "sqlite:../notes.db"
// because of its separator. A NUL is refused since the path is later passed on as a C string,
// which would end there.
Result<std::filesystem::path> database_file(const std::filesystem::path& directory, const std::string& db) {
  if (!db.starts_with(kPrefix)) return fail("invalid database name " + db + ": expected sqlite:<file name>");
  std::string file = db.substr(kPrefix.size());
  // A plain file name inside our directory: no separators, no parent references.
  if (file.empty() || file.find('/') != std::string::npos || file.find('\\') != std::string::npos || file == "." ||
      file == ".." || file.find('\0') != std::string::npos) {
    return fail("invalid database name " + db + ": expected a plain file name");
  }
  return directory / file;
}

std::string sqlite_error(sqlite3* handle) { return sqlite3_errmsg(handle); }

// Runs all statements in the text. SQLite allocates the message, so it is copied before being
// freed.
Result<void> exec(sqlite3* handle, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite_error(handle);
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

constexpr std::string_view kRefusedStatement =
    "statement not allowed: only this database can be used (ATTACH, DETACH, VACUUM, load_extension and pragmas "
    "that change the engine are refused)";

// Pragmas that only read the schema or the database's state.
bool reading_pragma(std::string_view name, const char* value) {
  static constexpr std::string_view kSchemaReads[] = {
      "table_info",  "table_xinfo",      "table_list",        "index_list",      "index_info",
      "index_xinfo", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"};
  static constexpr std::string_view kValueReads[] = {"user_version", "schema_version", "data_version", "foreign_keys",
                                                     "page_count",   "page_size",      "journal_mode", "encoding"};
  // These take a table or index name as their argument, so a value is acceptable.
  if (std::ranges::find(kSchemaReads, name) != std::end(kSchemaReads)) return true;
  return value == nullptr && std::ranges::find(kValueReads, name) != std::end(kValueReads);
}

// Statements from callers stay inside their own database file and leave the
// engine as configured: a statement that names another file or changes the
// engine is refused when it is prepared. VACUUM is refused with them, since
// SQLite runs it (and VACUUM INTO a path) as an ATTACH.
bool allowed(int action, const char* first, const char* second) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return false;
    case SQLITE_PRAGMA:
      return first && reading_pragma(first, second);
    case SQLITE_FUNCTION:
      return !second || sqlite3_stricmp(second, "load_extension") != 0;
    default:
      return true;
  }
}

// Remembers a refusal in the connection's flag, so the failure it causes is
// reported as such whether SQLite notices it while preparing or while running.
int authorize(void* refused, int action, const char* first, const char* second, const char*, const char*) {
  if (allowed(action, first, second)) return SQLITE_OK;
  *static_cast<bool*>(refused) = true;
  return SQLITE_DENY;
}

// Finalizes the statement on every way out of the scope; finalizing a null handle does nothing.
// prepare fills it by reference, so a statement whose binding failed is released too.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

Result<void> prepare(sqlite3* db, const std::string& query, const json& values, Statement& statement) {
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &statement.handle, &tail) != SQLITE_OK) {
    return fail(sqlite_error(db));
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (!statement.handle) return fail("empty statement");
  // The tail starts behind the first statement. "SELECT 1; " passes, while "SELECT 1; SELECT 2" is
  // refused instead of its second half being ignored.
  if (tail && std::any_of(tail, query.c_str() + query.size(),
                          [](char c) { return !std::isspace(static_cast<unsigned char>(c)) && c != ';'; })) {
    return fail("only one statement per call");
  }
  if (!values.is_null() && !values.is_array()) return fail("values must be a list");
  int expected = sqlite3_bind_parameter_count(statement.handle);
  int given = values.is_array() ? static_cast<int>(values.size()) : 0;
  // SQLite would treat a parameter left unbound as NULL, so a wrong count is reported rather than
  // run.
  if (given != expected) {
    return fail("statement takes " + std::to_string(expected) + " values, " + std::to_string(given) + " given");
  }
  for (int i = 0; i < given; ++i) {
    const json& value = values[i];
    // SQLite numbers parameters from 1, the list counts from 0.
    int index = i + 1;
    int rc = SQLITE_OK;
    switch (value.type()) {
      case json::value_t::null:
        rc = sqlite3_bind_null(statement.handle, index);
        break;
      case json::value_t::boolean:
        rc = sqlite3_bind_int(statement.handle, index, value.get<bool>() ? 1 : 0);
        break;
      case json::value_t::number_integer:
        rc = sqlite3_bind_int64(statement.handle, index, value.get<std::int64_t>());
        break;
      case json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        // SQLite integers are signed 64-bit. 9223372036854775808 is one above the limit and is
        // bound as a floating-point number; larger values may lose their last digits.
        rc = number > static_cast<std::uint64_t>(INT64_MAX)
                 ? sqlite3_bind_double(statement.handle, index, static_cast<double>(number))
                 : sqlite3_bind_int64(statement.handle, index, static_cast<std::int64_t>(number));
        break;
      }
      case json::value_t::number_float:
        rc = sqlite3_bind_double(statement.handle, index, value.get<double>());
        break;
      case json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text(statement.handle, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      default: {
        // Lists and objects are stored as their JSON text.
        std::string text = value.dump();
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the string is gone
        // before the statement is stepped.
        rc = sqlite3_bind_text(statement.handle, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
    }
    if (rc != SQLITE_OK) return fail(sqlite_error(db));
  }
  return {};
}

json column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The byte count is used instead of the terminator, so text with a NUL inside stays whole.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      // A blob becomes a list of numbers from 0 to 255.
      return json(std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(statement, column)));
    }
    default:
      return nullptr;
  }
}

// Applies the migrations not yet recorded in the table, in the order of the list, which the
// constructor sorted. Each one shares a transaction with its record, so both are stored or neither
// is; earlier migrations stay applied when a later one fails.
Result<void> migrate(sqlite3* db, const std::vector<Migration>& migrations) {
  QUILLORA_TRY(exec(db,
                    "CREATE TABLE IF NOT EXISTS _quillora_migrations ("
                    "version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
                    "installed_on TEXT NOT NULL DEFAULT (datetime('now')))"));
  for (const auto& migration : migrations) {
    Statement applied;
    QUILLORA_TRY(
        prepare(db, "SELECT 1 FROM _quillora_migrations WHERE version = ?", json::array({migration.version}), applied));
    if (sqlite3_step(applied.handle) == SQLITE_ROW) continue;

    auto failed = [&](const std::string& error) {
      // The error text was copied before this call, because ROLLBACK replaces the message of the
      // connection. Its own result is ignored in favour of the first error.
      exec(db, "ROLLBACK");
      return fail("migration " + std::to_string(migration.version) + " (" + migration.description +
                  ") failed: " + error);
    };
    // Takes the write lock at once, so waiting for another writer happens here and not halfway
    // through. The migration's SQL must not begin or end a transaction itself.
    QUILLORA_TRY(exec(db, "BEGIN IMMEDIATE"));
    if (auto done = exec(db, migration.sql); !done) return failed(done.error());
    Statement record;
    auto recorded = prepare(db, "INSERT INTO _quillora_migrations (version, description) VALUES (?, ?)",
                            json::array({migration.version, migration.description}), record);
    if (!recorded) return failed(recorded.error());
    if (sqlite3_step(record.handle) != SQLITE_DONE) return failed(sqlite_error(db));
    if (auto done = exec(db, "COMMIT"); !done) return failed(done.error());
  }
  return {};
}

}  // namespace

// One open database. The mutex covers the handle and the flag while a statement runs, and the
// handle closes when the last shared owner lets go.
struct SqlService::Connection {
  std::mutex mutex;
  sqlite3* handle = nullptr;
  bool refused = false;  // the authorizer refused part of the current statement
  ~Connection() { sqlite3_close_v2(handle); }

  std::string failure(const std::string& error) {
    // Reading the flag also clears it, so a refusal does not colour the error of a later
    // statement.
    return std::exchange(refused, false) ? std::string(kRefusedStatement) : error;
  }
};

SqlService::SqlService(std::filesystem::path directory, std::map<std::string, std::vector<Migration>> migrations)
    : directory_(std::move(directory)), migrations_(std::move(migrations)) {
  for (auto& [db, list] : migrations_) {
    std::sort(list.begin(), list.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  }
}

SqlService::~SqlService() = default;

std::vector<std::string> SqlService::configured_databases() const {
  std::vector<std::string> names;
  names.reserve(migrations_.size());
  for (const auto& [db, list] : migrations_) names.push_back(db);
  return names;
}

// Opens and migrates the database ahead of its first query, and answers the same name on success.
Result<std::string> SqlService::load(const std::string& db) {
  auto opened = connection(db);
  if (!opened) return fail(opened.error());
  return db;
}

// Holds the service mutex through opening and migrating, so two callers cannot open or migrate the
// same name at once. The connection is cached only after every step has succeeded, so the next
// call tries a failed one again.
Result<std::shared_ptr<SqlService::Connection>> SqlService::connection(const std::string& db) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(db); it != connections_.end()) return it->second;

  auto file = database_file(directory_, db);
  if (!file) return fail(file.error());
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) return fail("cannot create " + directory_.string() + ": " + error.message());

  auto connection = std::make_shared<Connection>();
  if (sqlite3_open_v2(file->c_str(), &connection->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // SQLite normally supplies a handle even when opening fails; the message is read from it, and
    // the destructor closes it.
    return fail("cannot open " + file->string() + ": " + sqlite_error(connection->handle));
  }
  // A statement waits up to 5000 ms for another connection's lock before it fails as busy.
  sqlite3_busy_timeout(connection->handle, 5000);
  // WAL with a full sync at each commit: a committed transaction survives a
  // killed process and a power cut alike.
  QUILLORA_TRY(
      exec(connection->handle, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"));
  if (auto it = migrations_.find(db); it != migrations_.end()) QUILLORA_TRY(migrate(connection->handle, it->second));
  sqlite3_set_authorizer(connection->handle, authorize, &connection->refused);
  connections_.emplace(db, connection);
  return connection;
}

Result<ExecuteResult> SqlService::run(const std::string& db, const std::string& query, const json& values,
                                      const std::function<void(sqlite3_stmt*)>& on_row) {
  auto opened = connection(db);
  if (!opened) return fail(opened.error());
  auto& connection = **opened;
  std::lock_guard lock(connection.mutex);
  // Declared after the lock, so it is finalized while the connection is still locked.
  Statement statement;
  if (auto prepared = prepare(connection.handle, query, values, statement); !prepared) {
    return fail(connection.failure(prepared.error()));
  }
  int rc;
  // Rows are stepped through even without a callback, so a statement that returns rows also runs
  // to its end.
  while ((rc = sqlite3_step(statement.handle)) == SQLITE_ROW) {
    if (on_row) on_row(statement.handle);
  }
  if (rc != SQLITE_DONE) return fail(connection.failure(sqlite_error(connection.handle)));
  // Both numbers belong to the connection, so they are read before the lock is released. A SELECT
  // does not reset them: it reports those of an earlier change.
  return ExecuteResult{sqlite3_changes64(connection.handle), sqlite3_last_insert_rowid(connection.handle)};
}

Result<ExecuteResult> SqlService::execute(const std::string& db, const std::string& query, const json& values) {
  return run(db, query, values, {});
}

Result<json> SqlService::select(const std::string& db, const std::string& query, const json& values) {
  json rows = json::array();
  auto done = run(db, query, values, [&rows](sqlite3_stmt* statement) {
    json row = json::object();
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      // Columns keep their order, but equal names share one member: "SELECT 1 AS a, 2 AS a" gives
      // only a = 2.
      row[sqlite3_column_name(statement, column)] = column_value(statement, column);
    }
    rows.push_back(std::move(row));
  });
  if (!done) return fail(done.error());
  return rows;
}

// Drops one connection, or all without a name, and answers whether there was one to drop. A
// statement still running holds its own reference, so its handle closes afterwards; using the name
// again reopens the file.
Result<bool> SqlService::close(const std::optional<std::string>& db) {
  std::lock_guard lock(mutex_);
  if (!db) {
    bool any = !connections_.empty();
    connections_.clear();
    return any;
  }
  return connections_.erase(*db) > 0;
}

}  // namespace quillora::base
