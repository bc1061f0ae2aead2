// Conversations that older versions kept in local storage move into the database once.
// They arrive without an owner; the ownership scope decides who sees them.
import { readItem, removeItem, writeItem } from "../../shell/storage";
import { isRecord } from "../../shell/shapes";
import type { HistoryDatabase } from "./database";

const LEGACY_HISTORY_KEY = "chat_history";
const LEGACY_MIGRATED_KEY = "chat_history_migrated_to_sqlite";

export type LegacyMigrationResult = { success: boolean; migratedCount: number; error?: string };

type LegacyMessage = { id: string; role: string; content: string; timestamp?: unknown; attachedFiles?: unknown };
type LegacyConversation = { id: string; title: string; createdAt?: unknown; updatedAt?: unknown; messages?: unknown };

const isLegacyConversation = (value: unknown): value is LegacyConversation =>
  isRecord(value) && typeof value.id === "string" && value.id !== "" && typeof value.title === "string";

const isLegacyMessage = (value: unknown): value is LegacyMessage =>
  isRecord(value) &&
  typeof value.id === "string" &&
  value.id !== "" &&
  typeof value.role === "string" &&
  typeof value.content === "string";

/** Stored times were numbers or, from serialised dates, ISO text; anything else is now. */
function epochMs(value: unknown, now: number): number {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  const parsed = typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(parsed) ? parsed : now;
}

function readLegacyHistory(): unknown[] | null {
  try {
    const parsed = JSON.parse(readItem(LEGACY_HISTORY_KEY) ?? "[]") as unknown;
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** "migrated", "skipped" when the conversation is already in the database, or "failed". */
async function migrateConversation(
  db: HistoryDatabase,
  conversation: LegacyConversation,
  now: number,
): Promise<"migrated" | "skipped" | "failed"> {
  let inserted = false;
  try {
    const existing = await db.select("SELECT id FROM conversations WHERE id = ?", [conversation.id]);
    if (existing.length > 0) return "skipped";
    await db.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", [
      conversation.id,
      conversation.title,
      epochMs(conversation.createdAt, now),
      epochMs(conversation.updatedAt, now),
    ]);
    inserted = true;
    const messages = Array.isArray(conversation.messages) ? conversation.messages.filter(isLegacyMessage) : [];
    for (const message of messages) {
      await db.execute(
        "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, ?)",
        [
          message.id,
          conversation.id,
          message.role,
          message.content,
          epochMs(message.timestamp, now),
          message.attachedFiles === undefined ? null : JSON.stringify(message.attachedFiles),
        ],
      );
    }
    return "migrated";
  } catch (error) {
    console.error("Failed to migrate conversation:", error);
    if (inserted) {
      // Half a conversation is worse than none: its messages go with it.
      await db.execute("DELETE FROM conversations WHERE id = ?", [conversation.id]).catch(() => undefined);
    }
    return "failed";
  }
}

export async function migrateLegacyHistory(db: HistoryDatabase): Promise<LegacyMigrationResult> {
  if (readItem(LEGACY_MIGRATED_KEY) === "true") return { success: true, migratedCount: 0 };
  const history = readLegacyHistory();
  if (!history) {
    writeItem(LEGACY_MIGRATED_KEY, "true");
    return { success: false, migratedCount: 0, error: "Failed to parse localStorage data" };
  }
  const now = Date.now();
  let migratedCount = 0;
  let failedCount = 0;
  for (const conversation of history.filter(isLegacyConversation)) {
    const outcome = await migrateConversation(db, conversation, now);
    if (outcome === "migrated") migratedCount++;
    if (outcome === "failed") failedCount++;
  }
  writeItem(LEGACY_MIGRATED_KEY, "true");
  removeItem(LEGACY_HISTORY_KEY);
  return {
    success: migratedCount > 0 || failedCount === 0,
    migratedCount,
    ...(failedCount > 0 && {
      error: `Failed to migrate ${failedCount} of ${migratedCount + failedCount} conversations`,
    }),
  };
}
