/*
 * Supplies the local database's schema as a list of numbered steps, each holding the SQL that
 * moves the database on from the step before. Order matters: steps 3 and 4 alter the conversations
 * table that step 2 creates. The first two steps tolerate existing tables, but adding a column a
 * second time is an error in SQLite, so those steps must run once.
 */
#include "app/migrations.h"

namespace quillora::app {

// Conversation times are integers given by the writer, while prompts use SQLite's UTC text dates.
// A message trigger copies the message's time to its conversation, so inserting one at 500 sets
// updated_at to 500. The prompt trigger acts only when an update left updated_at alone, so an
// explicit value is kept. Columns added later have no default: older conversations get NULL there.
std::vector<base::Migration> database_migrations() {
  return {
      {1, "create_system_prompts_table", R"sql(
CREATE TABLE IF NOT EXISTS system_prompts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  prompt TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_system_prompts_name ON system_prompts(name);
CREATE TRIGGER IF NOT EXISTS update_system_prompts_timestamp
AFTER UPDATE ON system_prompts
WHEN NEW.updated_at = OLD.updated_at
BEGIN
  UPDATE system_prompts SET updated_at = datetime('now') WHERE id = NEW.id;
END;
)sql"},
      {2, "create_chat_history_tables", R"sql(
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),
  content TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  attached_files TEXT,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_conversations_updated_at ON conversations(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_id ON messages(conversation_id);
CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages(timestamp);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_timestamp ON messages(conversation_id, timestamp ASC);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_role ON messages(conversation_id, role, timestamp ASC);
CREATE TRIGGER IF NOT EXISTS update_conversation_timestamp_on_message_insert
AFTER INSERT ON messages
BEGIN
  UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;
END;
CREATE TRIGGER IF NOT EXISTS update_conversation_timestamp_on_message_update
AFTER UPDATE ON messages
BEGIN
  UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;
END;
)sql"},
      {3, "add_conversation_owner", R"sql(
ALTER TABLE conversations ADD COLUMN owner_account_id TEXT;
CREATE INDEX IF NOT EXISTS idx_conversations_owner_updated ON conversations(owner_account_id, updated_at DESC);
)sql"},
      {4, "add_conversation_screen_artifact", R"sql(
ALTER TABLE conversations ADD COLUMN screen_artifact TEXT;
)sql"},
  };
}

}  // namespace quillora::app
