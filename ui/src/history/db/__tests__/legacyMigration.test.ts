import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryDatabase } from "../database";
import { migrateLegacyHistory } from "../legacyMigration";
import { createTestDatabase, insertConversation } from "./testDatabase";

const NOW = Date.parse("2025-05-05T10:00:00.000Z");

let db: HistoryDatabase;

beforeEach(async () => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  vi.spyOn(console, "error").mockImplementation(() => {});
  ({ db } = await createTestDatabase());
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const storeLegacy = (history: unknown) => localStorage.setItem("chat_history", JSON.stringify(history));

type Row = { id: string } & Record<string, unknown>;

const conversations = () =>
  db.select<Row>("SELECT id, title, created_at, updated_at, owner_account_id FROM conversations ORDER BY id");
const messages = () =>
  db.select<Row>("SELECT id, conversation_id, role, content, timestamp, attached_files FROM messages ORDER BY id");

describe("migrateLegacyHistory", () => {
  it("moves conversations with their messages into the database, once", async () => {
    storeLegacy([
      {
        id: "c1",
        title: "Interview prep",
        createdAt: 1_000,
        updatedAt: 2_000,
        messages: [
          { id: "m1", role: "user", content: "Hi", timestamp: 1_500, attachedFiles: [{ name: "cv.pdf" }] },
          { id: "m2", role: "assistant", content: "Hello", timestamp: "2024-05-01T00:00:00.000Z" },
        ],
      },
      { id: "c2", title: "Without times", messages: [{ id: "m3", role: "system", content: "Be brief" }] },
      {
        id: "c3",
        title: "Odd messages are left out",
        createdAt: 3_000,
        updatedAt: 3_000,
        messages: [{ id: "m4", role: "user" }, { role: "user", content: "no id" }, "text", null],
      },
      { id: "", title: "empty id" },
      { title: "no id" },
      { id: "c4" },
      "not a conversation",
      null,
    ]);

    expect(await migrateLegacyHistory(db)).toEqual({ success: true, migratedCount: 3 });

    expect(await conversations()).toEqual([
      // a message's time becomes its conversation's update time
      {
        id: "c1",
        title: "Interview prep",
        created_at: 1_000,
        updated_at: Date.parse("2024-05-01T00:00:00.000Z"),
        owner_account_id: null,
      },
      { id: "c2", title: "Without times", created_at: NOW, updated_at: NOW, owner_account_id: null },
      { id: "c3", title: "Odd messages are left out", created_at: 3_000, updated_at: 3_000, owner_account_id: null },
    ]);
    expect(await messages()).toEqual([
      {
        id: "m1",
        conversation_id: "c1",
        role: "user",
        content: "Hi",
        timestamp: 1_500,
        attached_files: '[{"name":"cv.pdf"}]',
      },
      {
        id: "m2",
        conversation_id: "c1",
        role: "assistant",
        content: "Hello",
        timestamp: Date.parse("2024-05-01T00:00:00.000Z"),
        attached_files: null,
      },
      { id: "m3", conversation_id: "c2", role: "system", content: "Be brief", timestamp: NOW, attached_files: null },
    ]);
    expect(localStorage.getItem("chat_history_migrated_to_sqlite")).toBe("true");
    expect(localStorage.getItem("chat_history")).toBeNull();

    storeLegacy([{ id: "late", title: "Written after the move" }]);
    expect(await migrateLegacyHistory(db)).toEqual({ success: true, migratedCount: 0 });
    expect(await conversations()).toHaveLength(3);
    expect(localStorage.getItem("chat_history")).not.toBeNull();
  });

  it("leaves a conversation that is already in the database as it is", async () => {
    await insertConversation(db, { id: "c1", title: "Already here", createdAt: 5 });
    storeLegacy([
      { id: "c1", title: "Stale copy", messages: [{ id: "m1", role: "user", content: "old" }] },
      { id: "c2", title: "New" },
    ]);

    expect(await migrateLegacyHistory(db)).toEqual({ success: true, migratedCount: 1 });
    expect(await conversations()).toMatchObject([
      { id: "c1", title: "Already here" },
      { id: "c2", title: "New" },
    ]);
    expect(await messages()).toEqual([]);
  });

  it("finishes with an empty result when there is no legacy history", async () => {
    expect(await migrateLegacyHistory(db)).toEqual({ success: true, migratedCount: 0 });
    expect(localStorage.getItem("chat_history_migrated_to_sqlite")).toBe("true");
  });

  it.each([
    ["a role the database refuses", { id: "bad", role: "robot", content: "x" }],
    ["a message id that is taken", { id: "taken", role: "user", content: "x" }],
  ])("removes a conversation again when a message fails: %s", async (_case, failing) => {
    await insertConversation(db, { id: "elsewhere", createdAt: 5 });
    await db.execute("INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)", [
      "taken",
      "elsewhere",
      "user",
      "x",
      5,
    ]);
    storeLegacy([
      { id: "broken", title: "Half", messages: [{ id: "first", role: "user", content: "fine" }, failing] },
      { id: "whole", title: "Whole", messages: [{ id: "second", role: "user", content: "fine" }] },
    ]);

    expect(await migrateLegacyHistory(db)).toEqual({
      success: true,
      migratedCount: 1,
      error: "Failed to migrate 1 of 2 conversations",
    });
    expect((await conversations()).map((row) => row.id)).toEqual(["elsewhere", "whole"]);
    expect((await messages()).map((row) => row.id)).toEqual(["second", "taken"]);
  });

  it("reports failure when nothing moved and something failed", async () => {
    storeLegacy([{ id: "broken", title: "Half", messages: [{ id: "bad", role: "robot", content: "x" }] }]);

    expect(await migrateLegacyHistory(db)).toEqual({
      success: false,
      migratedCount: 0,
      error: "Failed to migrate 1 of 1 conversations",
    });
    expect(await conversations()).toEqual([]);
    expect(localStorage.getItem("chat_history_migrated_to_sqlite")).toBe("true");
  });

  it.each([
    ["text that is not JSON", "{not json"],
    ["JSON that is not a list", '{"id":"c1","title":"t"}'],
  ])("marks %s as done with a parse error and writes nothing", async (_case, stored) => {
    localStorage.setItem("chat_history", stored);

    expect(await migrateLegacyHistory(db)).toEqual({
      success: false,
      migratedCount: 0,
      error: "Failed to parse localStorage data",
    });
    expect(localStorage.getItem("chat_history_migrated_to_sqlite")).toBe("true");
    expect(await conversations()).toEqual([]);
  });
});
