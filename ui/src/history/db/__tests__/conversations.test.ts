import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../../../shell/testing/fakeTransport";
import {
  deleteAllConversations,
  deleteConversation,
  getConversation,
  listConversations,
  listConversationsWithMessages,
} from "../conversations";
import type { HistoryDatabase } from "../database";
import { allConversations, createTestDatabase, insertConversation, signIn } from "./testDatabase";

const T = Date.parse("2025-03-01T12:00:00.000Z");

let db: HistoryDatabase;
let transport: FakeTransport;
let logged: ReturnType<typeof vi.spyOn>;

async function insertMessage(
  conversationId: string,
  id: string,
  timestamp: number,
  attachedFiles: string | null = null,
  role = "user",
) {
  await db.execute(
    "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, ?)",
    [id, conversationId, role, `text of ${id}`, timestamp, attachedFiles],
  );
}

async function messageIds(): Promise<string[]> {
  return (await db.select<{ id: string }>("SELECT id FROM messages ORDER BY id")).map((row) => row.id);
}

beforeEach(async () => {
  localStorage.clear();
  logged = vi.spyOn(console, "error").mockImplementation(() => {});
  ({ db, transport } = await createTestDatabase());
  signIn("a", "2024-01-01T00:00:00.000Z");
  await insertConversation(db, { id: "a-old", title: "Old", createdAt: T, owner: "a" });
  await insertConversation(db, { id: "a-new", title: "New", createdAt: T + 10, updatedAt: T + 20, owner: "a" });
  await insertConversation(db, { id: "b-chat", title: "Theirs", createdAt: T + 30, owner: "b" });
  await insertConversation(db, { id: "legacy", title: "Legacy", createdAt: T - 10 ** 11 });
  await insertMessage("a-old", "m-old-2", T + 2);
  await insertMessage("a-old", "m-old-1", T + 1, '[{"name":"notes.txt"}]', "assistant");
  await insertMessage("b-chat", "m-b", T + 31);
  await insertMessage("legacy", "m-legacy", T - 10 ** 11);
  await db.execute("UPDATE conversations SET updated_at = ? WHERE id = ?", [T, "a-old"]);
});

afterEach(() => {
  logged.mockRestore();
});

describe("reading local conversations", () => {
  it("lists the signed-in account's conversations, most recently updated first", async () => {
    expect(await listConversations(db)).toEqual([
      { id: "a-new", title: "New", updatedAt: T + 20 },
      { id: "a-old", title: "Old", updatedAt: T },
    ]);

    // A new message moves its conversation to the top.
    await insertMessage("a-old", "m-old-3", T + 100);
    expect((await listConversations(db)).map((row) => row.id)).toEqual(["a-old", "a-new"]);
  });

  it("reads every conversation in scope with its messages in time order and its JSON columns parsed", async () => {
    const artifact = { artifactId: "a-new", source: { frameCount: 1, comment: "" }, revisions: [] };
    await db.execute("UPDATE conversations SET screen_artifact = ? WHERE id = ?", [JSON.stringify(artifact), "a-new"]);

    expect(await listConversationsWithMessages(db)).toEqual([
      { id: "a-new", title: "New", createdAt: T + 10, updatedAt: T + 20, screenArtifact: artifact, messages: [] },
      {
        id: "a-old",
        title: "Old",
        createdAt: T,
        updatedAt: T,
        messages: [
          {
            id: "m-old-1",
            role: "assistant",
            content: "text of m-old-1",
            timestamp: T + 1,
            attachedFiles: [{ name: "notes.txt" }],
          },
          { id: "m-old-2", role: "user", content: "text of m-old-2", timestamp: T + 2 },
        ],
      },
    ]);
  });

  it("reads unparsable JSON columns as absent and says so", async () => {
    await db.execute("UPDATE conversations SET screen_artifact = '{broken' WHERE id = 'a-old'");
    await db.execute("UPDATE messages SET attached_files = 'not json' WHERE id = 'm-old-1'");

    const conversation = await getConversation(db, "a-old");

    expect(conversation).not.toBeNull();
    expect(conversation?.screenArtifact).toBeUndefined();
    expect(conversation?.messages[0].attachedFiles).toBeUndefined();
    expect(logged).toHaveBeenCalledWith("Failed to parse JSON:", expect.any(SyntaxError));
  });

  it("gets one conversation in scope, and null for another account's, a legacy or an unknown one", async () => {
    expect(await getConversation(db, "a-old")).toMatchObject({
      id: "a-old",
      messages: [{ id: "m-old-1" }, { id: "m-old-2" }],
    });
    expect(await getConversation(db, "b-chat")).toBeNull();
    expect(await getConversation(db, "legacy")).toBeNull();
    expect(await getConversation(db, "missing")).toBeNull();
    expect(logged).not.toHaveBeenCalled();
  });

  it.each([
    ["empty", ""],
    ["with a space", "a old"],
    ["with a quote", "a-old'--"],
    ["with a slash", "a/old"],
    ["with a non-Latin letter", "чат"],
    ["of 129 characters", "x".repeat(129)],
  ])("answers null for an id %s without asking the database", async (_case, id) => {
    const calls = transport.calls.length;

    expect(await getConversation(db, id)).toBeNull();
    expect(logged).toHaveBeenCalledWith("Invalid conversation id");
    expect(transport.calls).toHaveLength(calls);
  });

  it("accepts an id of 128 letters, digits, hyphens and underscores", async () => {
    const id = "Ab9_-".repeat(25) + "xyz";
    await insertConversation(db, { id, createdAt: T, owner: "a" });

    expect((await getConversation(db, id))?.id).toBe(id);
  });
});

describe("deleting local conversations", () => {
  it("deletes a conversation in scope with its messages", async () => {
    expect(await deleteConversation(db, "a-old")).toBe(true);

    expect((await allConversations(db)).map((row) => row.id)).toEqual(["a-new", "b-chat", "legacy"]);
    expect(await messageIds()).toEqual(["m-b", "m-legacy"]);
  });

  it.each(["b-chat", "legacy", "missing"])("leaves %s alone and answers false", async (id) => {
    expect(await deleteConversation(db, id)).toBe(false);
    expect(await allConversations(db)).toHaveLength(4);
  });

  it("deletes everything in scope and nothing else, answering how many conversations went", async () => {
    expect(await deleteAllConversations(db)).toBe(2);

    expect((await allConversations(db)).map((row) => row.id)).toEqual(["b-chat", "legacy"]);
    expect(await messageIds()).toEqual(["m-b", "m-legacy"]);
  });
});

describe("with a database that fails", () => {
  const broken: HistoryDatabase = {
    execute: () => Promise.reject(new Error("database is locked")),
    select: () => Promise.reject(new Error("database is locked")),
  };

  it("logs and answers empty lists and null for reads", async () => {
    expect(await listConversations(broken)).toEqual([]);
    expect(await listConversationsWithMessages(broken)).toEqual([]);
    expect(await getConversation(broken, "a-old")).toBeNull();

    expect(logged.mock.calls).toEqual([
      ["Failed to load conversations:", new Error("database is locked")],
      ["Failed to load conversations:", new Error("database is locked")],
      ["Failed to load conversation:", new Error("database is locked")],
    ]);
  });

  it("logs and re-throws for deletes", async () => {
    await expect(deleteConversation(broken, "a-old")).rejects.toThrow("database is locked");
    await expect(deleteAllConversations(broken)).rejects.toThrow("database is locked");

    expect(logged.mock.calls).toEqual([
      ["Failed to delete conversation", new Error("database is locked")],
      ["Failed to delete all conversations:", new Error("database is locked")],
    ]);
  });
});
