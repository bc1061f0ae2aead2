// Text from users and from stored history is bound as values everywhere: whatever it holds stays data.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  deleteAllConversations,
  deleteConversation,
  getConversation,
  listConversations,
  listConversationsWithMessages,
} from "../conversations";
import type { HistoryDatabase } from "../database";
import { migrateLegacyHistory } from "../legacyMigration";
import { saveLocalScreenRevision } from "../screenRevision";
import { createSystemPrompt, deleteSystemPrompt, listSystemPrompts, updateSystemPrompt } from "../systemPrompts";
import { createTestDatabase, signIn } from "./testDatabase";

let db: HistoryDatabase;

beforeEach(async () => {
  localStorage.clear();
  ({ db } = await createTestDatabase());
  signIn("a", "2024-01-01T00:00:00.000Z");
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("hostile text", () => {
  it.each([
    ["a quote", "it's"],
    ["a statement after a quote", "'; DROP TABLE conversations; --"],
    ["a closing parenthesis", '"); DELETE FROM messages WHERE (1 = 1'],
    ["a placeholder", "? OR 1=1"],
    ["NUL bytes", "before\u0000after\u0000"],
    ["100,000 characters", `'${"x".repeat(99_998)}'`],
  ])("with %s stays data through every operation", async (_case, text) => {
    localStorage.setItem(
      "chat_history",
      JSON.stringify([
        {
          id: "plain",
          title: text,
          messages: [{ id: "m-plain", role: "user", content: text, attachedFiles: [{ name: text }] }],
        },
        { id: text, title: "hostile id", messages: [{ id: text, role: "assistant", content: "ok" }] },
      ]),
    );
    expect(await migrateLegacyHistory(db)).toEqual({ success: true, migratedCount: 2 });

    expect((await listConversations(db)).map((row) => [row.id, row.title]).sort()).toEqual(
      [
        ["plain", text],
        [text, "hostile id"],
      ].sort(),
    );
    expect(await getConversation(db, "plain")).toMatchObject({
      title: text,
      messages: [{ id: "m-plain", content: text, attachedFiles: [{ name: text }] }],
    });
    expect(await getConversation(db, text)).toBeNull();
    const everything = await listConversationsWithMessages(db);
    expect(everything.find((conversation) => conversation.id === text)?.messages).toMatchObject([{ id: text }]);

    const prompt = await createSystemPrompt(db, text, text);
    expect(prompt).toMatchObject({ name: text, prompt: text });
    expect(await updateSystemPrompt(db, prompt.id, { prompt: `${text}!` })).toMatchObject({ prompt: `${text}!` });
    expect(await listSystemPrompts(db)).toMatchObject([{ name: text, prompt: `${text}!` }]);
    await deleteSystemPrompt(db, prompt.id);

    const screen = {
      ownerId: "a",
      artifactId: `screen ${text}`,
      requestId: text,
      title: () => text,
      baseRevision: 0,
      fullText: text,
      change: { action: "initial" as const },
      source: { frameCount: 1, comment: text },
    };
    const first = await saveLocalScreenRevision(db, screen);
    expect(first).toMatchObject({ requestId: text, fullText: text });
    const second = await saveLocalScreenRevision(db, {
      ...screen,
      requestId: `${text}2`,
      baseRevision: 1,
      change: { action: "clarify", text },
    });
    expect(await saveLocalScreenRevision(db, screen)).toEqual(first);
    expect(second).toMatchObject({ revision: 2, change: { action: "clarify", text } });

    expect(await deleteConversation(db, text)).toBe(true);
    expect(await deleteAllConversations(db)).toBe(2);
    const tables = await db.select<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table'");
    expect(tables.map((table) => table.name)).toEqual(
      expect.arrayContaining(["conversations", "messages", "system_prompts"]),
    );
  });
});
