/*
 * Holds the schema as numbered migrations and passes queries to the SQL service under a single
 * database name. The constructor hands over the migrations, open() loads the database and reports
 * failure, and run(), rows() and row() then work on it. Part of the upkeep is done by the schema
 * itself: triggers on session_records move a session's updated_at forward on insert and keep the
 * full-text index in step on insert and delete, so code that writes records does neither by hand.
 */
#include "store.h"

namespace quillora::service {
namespace {

// The constructor registers the migrations under this name, and load, execute and select look the
// database up by it, so all of them must use the same string.
constexpr const char* kDatabase = "sqlite:service.db";

// Order matters: step 2 alters tables made by step 1 and fills the new columns for existing rows.
// COALESCE to '' is needed there because SQLite's MAX with several arguments gives NULL if one of
// them is NULL. The times are compared as text, which follows time order only while they share one
// format. Old records get random ids in UUID version 4 form; random() % 4 lies in -3..3, so 1 +
// abs(...) picks position 1 to 4 of '89ab'.
std::vector<base::Migration> migrations() {
  // The condition for spoken_text stands twice, in the fill of old rows and in the insert trigger,
  // and both must change together. A 'transcript' record is indexed only if its channel is
  // 'interviewer', a 'context' record whatever its channel, and either only if text is a JSON
  // string. The shared rowid lets the delete trigger find its entry, and AUTOINCREMENT keeps an id
  // from being reused. In screen_revisions the two UNIQUE rules refuse a second row with the same
  // revision number or the same request_id within one task.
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
)SQL"},
          {2, "meeting titles, event ids, debriefs, search over what was said", R"SQL(
ALTER TABLE sessions ADD COLUMN title TEXT NOT NULL DEFAULT '';
ALTER TABLE sessions ADD COLUMN updated_at TEXT;
UPDATE sessions SET updated_at = MAX(created_at, COALESCE(ended_at, ''),
  COALESCE((SELECT MAX(created_at) FROM session_records WHERE session_id = sessions.id), ''));

ALTER TABLE session_records ADD COLUMN event_id TEXT;
UPDATE session_records SET event_id =
  lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) ||
  '-' || substr('89ab', 1 + abs(random() % 4), 1) || substr(lower(hex(randomblob(2))), 2) || '-' ||
  lower(hex(randomblob(6)));
CREATE UNIQUE INDEX session_records_by_event ON session_records(event_id);
CREATE INDEX session_records_by_session ON session_records(session_id, id);
CREATE TRIGGER session_records_touch AFTER INSERT ON session_records BEGIN
  UPDATE sessions SET updated_at = MAX(COALESCE(updated_at, ''), NEW.created_at) WHERE id = NEW.session_id;
END;

-- One review per session: marks by item, the last grading and the practice set, as JSON.
CREATE TABLE debriefs (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  marks TEXT NOT NULL DEFAULT '{}',
  grading TEXT,
  graded_at TEXT,
  practice TEXT
);

-- What was said (interviewer finals and the user's replies), searchable; rowid = session_records.id.
CREATE VIRTUAL TABLE spoken_text USING fts5(content, tokenize = 'unicode61 remove_diacritics 2');
INSERT INTO spoken_text (rowid, content)
  SELECT id, json_extract(body, '$.text') FROM session_records
  WHERE (kind = 'context' OR (kind = 'transcript' AND json_extract(body, '$.channel') = 'interviewer'))
    AND json_type(body, '$.text') = 'text';
CREATE TRIGGER spoken_text_add AFTER INSERT ON session_records
  WHEN (NEW.kind = 'context' OR (NEW.kind = 'transcript' AND json_extract(NEW.body, '$.channel') = 'interviewer'))
    AND json_type(NEW.body, '$.text') = 'text'
BEGIN
  INSERT INTO spoken_text (rowid, content) VALUES (NEW.id, json_extract(NEW.body, '$.text'));
END;
CREATE TRIGGER spoken_text_remove AFTER DELETE ON session_records BEGIN
  DELETE FROM spoken_text WHERE rowid = OLD.id;
END;
)SQL"},
          {3, "screen-task solutions", R"SQL(
-- One row per revision of a screen task's solution. Each row also holds the task's source (frame
-- count and comment), the same on every row of the task, so that any revision, the first one
-- included, is written by one statement. id gives the order the rows were written in.
CREATE TABLE screen_revisions (
  id INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  request_id TEXT NOT NULL,
  full_text TEXT NOT NULL,
  action TEXT NOT NULL,
  clarification TEXT,
  frame_count INTEGER NOT NULL,
  comment TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (session_id, artifact_id, revision),
  UNIQUE (session_id, artifact_id, request_id)
);
)SQL"},
          {4, "profiles", R"SQL(
-- A profile's edit_revision goes up with every change of it or its documents; at most one
-- profile of an account is active.
CREATE TABLE profiles (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  edit_revision INTEGER NOT NULL DEFAULT 1,
  name TEXT NOT NULL,
  mode TEXT NOT NULL DEFAULT 'general',
  brief TEXT NOT NULL DEFAULT '',
  about TEXT NOT NULL DEFAULT '',
  them TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_used_at TEXT
);
CREATE INDEX profiles_by_account ON profiles(account_id);
-- Only the text read from an uploaded file is kept, never the file.
CREATE TABLE profile_documents (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  role TEXT NOT NULL,
  pages INTEGER,
  chars INTEGER NOT NULL,
  text TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX profile_documents_by_profile ON profile_documents(profile_id);
-- The account's facts as a JSON list, and the profile revision ("id:revision") they were drawn from.
CREATE TABLE profile_facts (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  facts TEXT NOT NULL,
  extracted_at TEXT,
  source TEXT NOT NULL DEFAULT ''
);
)SQL"},
          {5, "email confirmation links", R"SQL(
-- Links sent to confirm an account's address, kept hashed; any unexpired one confirms it.
CREATE TABLE email_confirmations (
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  sent_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX email_confirmations_by_account ON email_confirmations(account_id, sent_at);
)SQL"}};
}

}  // namespace

// A constructor has no Result to return, so a database that cannot be loaded shows up in open().
Store::Store(const std::filesystem::path& data_dir) : sql_(data_dir, {{kDatabase, migrations()}}) {}

Result<void> Store::open() {
  QUILLORA_TRY(sql_.load(kDatabase));
  return {};
}

// values is a JSON array with one entry for each ?, in order; a json null stands for SQL NULL.
// rows_affected in the result tells whether a conditional UPDATE matched, which the sign-in
// exchange uses to claim a code.
Result<base::ExecuteResult> Store::run(const std::string& sql, const json& values) {
  return sql_.execute(kDatabase, sql, values);
}

// For statements that return rows. No match is an empty list, not a failure, and row() builds on
// that.
Result<json> Store::rows(const std::string& sql, const json& values) { return sql_.select(kDatabase, sql, values); }

// Has three outcomes, so callers test twice: a failed Result means the query did not run, an empty
// optional means no row matched, otherwise it holds the first row. The sign-in exchange turns the
// first into a 500 and the second into a 401. All matching rows are fetched before the first is
// taken, so a query that can match many should set its own ORDER BY and LIMIT.
Result<std::optional<json>> Store::row(const std::string& sql, const json& values) {
  QUILLORA_TRY_ASSIGN(found, rows(sql, values));
  if (found.empty()) return std::optional<json>();
  return std::optional<json>(found.front());
}

}  // namespace quillora::service
