// Local conversations and their messages, always within the current ownership scope.
// Times are epoch milliseconds.
import type { HistoryDatabase } from "./database";
import { currentOwnershipScope, type ScopeCondition, scopeCondition } from "./ownership";

export type LocalMessageRole = "user" | "assistant" | "system";

export type LocalMessage = {
  id: string;
  role: LocalMessageRole;
  content: string;
  timestamp: number;
  /** Parsed JSON; absent when none is stored or it cannot be parsed. */
  attachedFiles?: unknown;
};

export type LocalConversation = {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  /** Parsed JSON of a screen-task solution; absent as above. */
  screenArtifact?: unknown;
  messages: LocalMessage[];
};

export type LocalConversationSummary = { id: string; title: string; updatedAt: number };

type ConversationRow = {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  screen_artifact: string | null;
};

type MessageRow = {
  id: string;
  conversation_id: string;
  role: LocalMessageRole;
  content: string;
  timestamp: number;
  attached_files: string | null;
};

const CONVERSATION_ID = /^[A-Za-z0-9_-]{1,128}$/;

function isValidConversationId(id: unknown): id is string {
  return typeof id === "string" && CONVERSATION_ID.test(id);
}

function parseJsonColumn(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch (error) {
    console.error("Failed to parse JSON:", error);
    return undefined;
  }
}

const toMessage = (row: MessageRow): LocalMessage => ({
  id: row.id,
  role: row.role,
  content: row.content,
  timestamp: row.timestamp,
  attachedFiles: parseJsonColumn(row.attached_files),
});

const toConversation = (row: ConversationRow, messages: MessageRow[]): LocalConversation => ({
  id: row.id,
  title: row.title,
  createdAt: row.created_at,
  updatedAt: row.updated_at,
  screenArtifact: parseJsonColumn(row.screen_artifact),
  messages: messages.map(toMessage),
});

async function scopeOf(db: HistoryDatabase): Promise<ScopeCondition> {
  return scopeCondition(await currentOwnershipScope(db));
}

export async function listConversations(db: HistoryDatabase): Promise<LocalConversationSummary[]> {
  try {
    const scope = await scopeOf(db);
    const rows = await db.select<Pick<ConversationRow, "id" | "title" | "updated_at">>(
      `SELECT id, title, updated_at FROM conversations WHERE ${scope.sql} ORDER BY updated_at DESC`,
      scope.values,
    );
    return rows.map((row) => ({ id: row.id, title: row.title, updatedAt: row.updated_at }));
  } catch (error) {
    console.error("Failed to load conversations:", error);
    return [];
  }
}

export async function listConversationsWithMessages(db: HistoryDatabase): Promise<LocalConversation[]> {
  try {
    const scope = await scopeOf(db);
    const rows = await db.select<ConversationRow>(
      `SELECT * FROM conversations WHERE ${scope.sql} ORDER BY updated_at DESC`,
      scope.values,
    );
    if (rows.length === 0) return [];
    const ids = rows.map((row) => row.id);
    const messages = await db.select<MessageRow>(
      `SELECT * FROM messages WHERE conversation_id IN (${ids.map(() => "?").join(", ")}) ORDER BY conversation_id, timestamp ASC`,
      ids,
    );
    const byConversation = new Map<string, MessageRow[]>();
    for (const message of messages) {
      const list = byConversation.get(message.conversation_id);
      if (list) list.push(message);
      else byConversation.set(message.conversation_id, [message]);
    }
    return rows.map((row) => toConversation(row, byConversation.get(row.id) ?? []));
  } catch (error) {
    console.error("Failed to load conversations:", error);
    return [];
  }
}

export async function getConversation(db: HistoryDatabase, id: string): Promise<LocalConversation | null> {
  if (!isValidConversationId(id)) {
    console.error("Invalid conversation id");
    return null;
  }
  try {
    const scope = await scopeOf(db);
    const [row] = await db.select<ConversationRow>(`SELECT * FROM conversations WHERE id = ? AND ${scope.sql}`, [
      id,
      ...scope.values,
    ]);
    if (!row) return null;
    const messages = await db.select<MessageRow>(
      "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC",
      [id],
    );
    return toConversation(row, messages);
  } catch (error) {
    console.error("Failed to load conversation:", error);
    return null;
  }
}

/** True when the conversation was there (in scope) and is gone now. */
export async function deleteConversation(db: HistoryDatabase, id: string): Promise<boolean> {
  try {
    const scope = await scopeOf(db);
    const { rowsAffected } = await db.execute(`DELETE FROM conversations WHERE id = ? AND ${scope.sql}`, [
      id,
      ...scope.values,
    ]);
    return rowsAffected > 0;
  } catch (error) {
    console.error("Failed to delete conversation", error);
    throw error;
  }
}

/** Deletes every conversation in scope with its messages; answers how many conversations went. */
export async function deleteAllConversations(db: HistoryDatabase): Promise<number> {
  try {
    const scope = await scopeOf(db);
    await db.execute(
      `DELETE FROM messages WHERE conversation_id IN (SELECT id FROM conversations WHERE ${scope.sql})`,
      scope.values,
    );
    const { rowsAffected } = await db.execute(`DELETE FROM conversations WHERE ${scope.sql}`, scope.values);
    return rowsAffected;
  } catch (error) {
    console.error("Failed to delete all conversations:", error);
    throw error;
  }
}
