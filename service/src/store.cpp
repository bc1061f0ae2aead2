#include "store.h"

namespace quillora::service {
namespace {

constexpr const char* kDatabase = "sqlite:service.db";

std::vector<base::Migration> migrations() {
  return {{1, "accounts, sessions, sign-in codes, live sources", R"SQL(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  mode TEXT NOT NULL,
  created_at TEXT NOT NULL,
  ended_at TEXT,
  summary TEXT
);
CREATE INDEX sessions_by_account ON sessions(account_id, created_at);
CREATE TABLE session_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE browser_codes (
  code_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  challenge TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  expected_account_id TEXT,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE live_sources (
  token TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  source TEXT NOT NULL
);
)SQL"}};
}

}  // namespace

Store::Store(const std::filesystem::path& data_dir) : sql_(data_dir, {{kDatabase, migrations()}}) {}

Result<void> Store::open() {
  QUILLORA_TRY(sql_.load(kDatabase));
  return {};
}

Result<base::ExecuteResult> Store::run(const std::string& sql, const json& values) {
  return sql_.execute(kDatabase, sql, values);
}

Result<json> Store::rows(const std::string& sql, const json& values) { return sql_.select(kDatabase, sql, values); }

Result<std::optional<json>> Store::row(const std::string& sql, const json& values) {
  QUILLORA_TRY_ASSIGN(found, rows(sql, values));
  if (found.empty()) return std::optional<json>();
  return std::optional<json>(found.front());
}

}  // namespace quillora::service
