import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../../../shell/testing/fakeTransport";
import { getConversation } from "../conversations";
import type { HistoryDatabase } from "../database";
import { type LocalScreenRevisionInput, saveLocalScreenRevision } from "../screenRevision";
import { createTestDatabase, signIn, signOut } from "./testDatabase";

const T0 = Date.parse("2025-04-01T09:00:00.000Z");
const T1 = T0 + 60_000;

const initial: LocalScreenRevisionInput = {
  ownerId: "a",
  artifactId: "artifact-1",
  requestId: "request-1",
  title: (number) => `Screen task ${number}`,
  baseRevision: 0,
  fullText: "ИДЕЯ: decode the base64 header first",
  change: { action: "initial" },
  source: { frameCount: 2, comment: "why does it fail?" },
};

const clarified: LocalScreenRevisionInput = {
  ...initial,
  requestId: "request-2",
  baseRevision: 1,
  fullText: "ИДЕЯ: the same in O(n)",
  change: { action: "clarify", text: "in linear time" },
};

let db: HistoryDatabase;
let transport: FakeTransport;

beforeEach(async () => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  ({ db, transport } = await createTestDatabase());
  signIn("a");
});

afterEach(() => {
  vi.useRealTimers();
});

async function storedRow(id = "artifact-1") {
  const [row] = await db.select<Record<string, unknown>>("SELECT * FROM conversations WHERE id = ?", [id]);
  return row;
}

async function storedRevisions(id = "artifact-1"): Promise<unknown[]> {
  const row = await storedRow(id);
  return row ? (JSON.parse(row.screen_artifact as string) as { revisions: unknown[] }).revisions : [];
}

/** The database with one more action run right after the first statement that starts with `prefix`. */
function withInterleaving(prefix: string, action: () => Promise<unknown> | void): HistoryDatabase {
  let pending = true;
  const after = async (query: string) => {
    if (pending && query.startsWith(prefix)) {
      pending = false;
      await action();
    }
  };
  return {
    execute: async (query, values) => {
      const result = await db.execute(query, values);
      await after(query);
      return result;
    },
    select: async <T>(query: string, values?: unknown[]) => {
      const rows = await db.select<T>(query, values);
      await after(query);
      return rows;
    },
  };
}

describe("saving a local screen-task revision", () => {
  it("stores the first revision as a new conversation of the account", async () => {
    const revision = await saveLocalScreenRevision(db, initial);

    expect(revision).toEqual({
      revision: 1,
      requestId: "request-1",
      createdAt: "2025-04-01T09:00:00.000Z",
      fullText: initial.fullText,
      change: { action: "initial" },
    });
    expect(await storedRow()).toMatchObject({
      title: "Screen task 1",
      created_at: T0,
      updated_at: T0,
      owner_account_id: "a",
    });
    expect((await getConversation(db, "artifact-1"))?.screenArtifact).toEqual({
      artifactId: "artifact-1",
      source: { frameCount: 2, comment: "why does it fail?" },
      revisions: [revision],
    });
  });

  it("numbers a new task's title on from the account's tasks kept here, whatever ran before", async () => {
    await saveLocalScreenRevision(db, initial);
    await saveLocalScreenRevision(db, { ...initial, artifactId: "artifact-2", requestId: "request-3" });
    signIn("b");
    await saveLocalScreenRevision(db, { ...initial, ownerId: "b", artifactId: "artifact-3", requestId: "request-4" });
    const titles = await db.select<{ title: string }>("SELECT title FROM conversations ORDER BY id");
    expect(titles.map(({ title }) => title)).toEqual(["Screen task 1", "Screen task 2", "Screen task 1"]);
  });

  it("appends later revisions and answers a repeated request with the stored revision", async () => {
    const first = await saveLocalScreenRevision(db, initial);
    vi.setSystemTime(T1);

    expect(await saveLocalScreenRevision(db, initial)).toEqual(first);
    const second = await saveLocalScreenRevision(db, clarified);
    expect(second).toEqual({
      revision: 2,
      requestId: "request-2",
      createdAt: new Date(T1).toISOString(),
      fullText: clarified.fullText,
      change: { action: "clarify", text: "in linear time" },
    });

    vi.setSystemTime(T1 + 1_000);
    expect(await saveLocalScreenRevision(db, clarified)).toEqual(second);
    expect(await saveLocalScreenRevision(db, initial)).toEqual(first);
    expect(await storedRevisions()).toEqual([first, second]);
    expect(await storedRow()).toMatchObject({ created_at: T0, updated_at: T1 });
  });

  it.each<[string, Partial<LocalScreenRevisionInput>, string]>([
    [
      "a base older than the last revision",
      { requestId: "r", change: { action: "alternate" } },
      "Screen revision is stale.",
    ],
    ["a second first revision", { requestId: "r" }, "Screen revision is stale."],
    ["a base ahead of the last revision", { requestId: "r", baseRevision: 4 }, "Screen revision is stale."],
    ["another comment", { ...clarified, source: { frameCount: 2, comment: "other" } }, "Screen task source changed."],
    [
      "another frame count",
      { ...clarified, source: { frameCount: 3, comment: initial.source.comment } },
      "Screen task source changed.",
    ],
    ["the same request with another text", { fullText: "something else" }, "Screen revision request changed."],
    ["the same request with another change", { change: { action: "alternate" } }, "Screen revision request changed."],
    ["an artifact never saved", { ...clarified, artifactId: "artifact-2" }, "Screen task unavailable."],
  ])("refuses %s and keeps what is stored", async (_case, changes, error) => {
    const first = await saveLocalScreenRevision(db, initial);

    await expect(saveLocalScreenRevision(db, { ...initial, ...changes })).rejects.toThrow(error);
    expect(await storedRevisions()).toEqual([first]);
  });

  it.each<[string, Partial<LocalScreenRevisionInput>]>([
    ["no owner", { ownerId: "" }],
    ["an image in the text", { fullText: "see ![shot](data:image/png;base64,iVBORw0KGgo=)" }],
    ["an image in the comment", { source: { frameCount: 1, comment: "DATA:image/jpeg;BASE64,/9j/4AAQ" } }],
    ["an image in the clarification", { change: { action: "clarify", text: "like data:image/webp;base64,UklGR" } }],
  ])("rejects a revision with %s before touching the database", async (_case, changes) => {
    const calls = transport.calls.length;

    await expect(saveLocalScreenRevision(db, { ...initial, ...changes })).rejects.toThrow(
      "Invalid local screen revision.",
    );
    expect(transport.calls).toHaveLength(calls);
  });

  it("keeps one account's screen task from another account", async () => {
    await saveLocalScreenRevision(db, initial);
    signIn("b");

    await expect(saveLocalScreenRevision(db, initial)).rejects.toThrow("The screen task account changed.");
    await expect(saveLocalScreenRevision(db, { ...initial, ownerId: "b" })).rejects.toThrow("Screen task unavailable.");
    await expect(saveLocalScreenRevision(db, { ...clarified, ownerId: "b" })).rejects.toThrow(
      "Screen task unavailable.",
    );
    expect(await storedRow()).toMatchObject({ owner_account_id: "a" });
  });

  it("refuses to save once signed out", async () => {
    signOut();
    await expect(saveLocalScreenRevision(db, initial)).rejects.toThrow("The screen task account changed.");
    expect(await storedRow()).toBeUndefined();
  });

  it.each([
    ["inserting the first revision", "INSERT", initial],
    ["reading the stored revisions", "SELECT screen_artifact", clarified],
    ["writing the new revision", "UPDATE", clarified],
  ])("stops when the account changes while %s", async (_case, statement, input) => {
    if (input !== initial) await saveLocalScreenRevision(db, initial);

    await expect(
      saveLocalScreenRevision(
        withInterleaving(statement, () => signIn("b")),
        input,
      ),
    ).rejects.toThrow("The screen task account changed.");
  });

  describe("with another writer between the read and the update", () => {
    it("refuses as stale when the other writer stored a different revision", async () => {
      const first = await saveLocalScreenRevision(db, initial);
      const alternate: LocalScreenRevisionInput = { ...clarified, requestId: "other", change: { action: "alternate" } };
      let theirs: unknown;
      const racing = withInterleaving("SELECT screen_artifact", async () => {
        theirs = await saveLocalScreenRevision(db, alternate);
      });

      await expect(saveLocalScreenRevision(racing, clarified)).rejects.toThrow("Screen revision is stale.");
      expect(await storedRevisions()).toEqual([first, theirs]);
    });

    it("answers the other writer's revision when it stored this very request", async () => {
      const first = await saveLocalScreenRevision(db, initial);
      let theirs: unknown;
      const racing = withInterleaving("SELECT screen_artifact", async () => {
        vi.setSystemTime(T1);
        theirs = await saveLocalScreenRevision(db, clarified);
        vi.setSystemTime(T1 + 5_000);
      });

      const mine = await saveLocalScreenRevision(racing, clarified);

      expect(mine).toEqual(theirs);
      expect(mine.createdAt).toBe(new Date(T1).toISOString());
      expect(await storedRevisions()).toEqual([first, theirs]);
    });
  });
});
