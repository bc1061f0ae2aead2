// The user's saved system prompts (presets). Timestamps here are SQL text ("YYYY-MM-DD HH:MM:SS", UTC).
import type { HistoryDatabase } from "./database";

export type SystemPrompt = { id: number; name: string; prompt: string; createdAt: string; updatedAt: string };

export type SystemPromptChanges = { name?: string; prompt?: string };

type SystemPromptRow = { id: number; name: string; prompt: string; created_at: string; updated_at: string };

const toSystemPrompt = (row: SystemPromptRow): SystemPrompt => ({
  id: row.id,
  name: row.name,
  prompt: row.prompt,
  createdAt: row.created_at,
  updatedAt: row.updated_at,
});

const EMPTY_NAME = "System prompt name cannot be empty";
const EMPTY_TEXT = "System prompt text cannot be empty";

function requireText(value: string, emptyError: string): string {
  const trimmed = value.trim();
  if (!trimmed) throw new Error(emptyError);
  return trimmed;
}

async function findSystemPrompt(db: HistoryDatabase, id: number): Promise<SystemPrompt | null> {
  const [row] = await db.select<SystemPromptRow>("SELECT * FROM system_prompts WHERE id = ?", [id]);
  return row ? toSystemPrompt(row) : null;
}

export async function createSystemPrompt(db: HistoryDatabase, name: string, prompt: string): Promise<SystemPrompt> {
  const values = [requireText(name, EMPTY_NAME), requireText(prompt, EMPTY_TEXT)];
  const { lastInsertId } = await db.execute("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", values);
  const created = await findSystemPrompt(db, lastInsertId);
  if (!created) throw new Error("Failed to retrieve created system prompt");
  return created;
}

export async function listSystemPrompts(db: HistoryDatabase): Promise<SystemPrompt[]> {
  const rows = await db.select<SystemPromptRow>("SELECT * FROM system_prompts ORDER BY created_at DESC");
  return rows.map(toSystemPrompt);
}

export async function updateSystemPrompt(
  db: HistoryDatabase,
  id: number,
  changes: SystemPromptChanges,
): Promise<SystemPrompt> {
  const assignments: string[] = [];
  const values: unknown[] = [];
  if (changes.name !== undefined) {
    assignments.push("name = ?");
    values.push(requireText(changes.name, EMPTY_NAME));
  }
  if (changes.prompt !== undefined) {
    assignments.push("prompt = ?");
    values.push(requireText(changes.prompt, EMPTY_TEXT));
  }
  if (assignments.length === 0) throw new Error("No fields to update");
  await db.execute(`UPDATE system_prompts SET ${assignments.join(", ")} WHERE id = ?`, [...values, id]);
  const updated = await findSystemPrompt(db, id);
  if (!updated) throw new Error("System prompt not found after update");
  return updated;
}

export async function deleteSystemPrompt(db: HistoryDatabase, id: number): Promise<void> {
  const { rowsAffected } = await db.execute("DELETE FROM system_prompts WHERE id = ?", [id]);
  if (rowsAffected === 0) throw new Error("System prompt not found");
}
