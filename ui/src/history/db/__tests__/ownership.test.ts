import { beforeEach, describe, expect, it } from "vitest";
import { listConversations } from "../conversations";
import type { HistoryDatabase } from "../database";
import { currentOwnershipScope, type OwnershipScope, scopeCondition } from "../ownership";
import {
  allConversations,
  type ConversationSeed,
  createTestDatabase,
  insertConversation,
  signIn,
  signOut,
} from "./testDatabase";

const A_CREATED = "2024-01-01T00:00:00.000Z";
const A_CREATED_MS = Date.parse(A_CREATED);
const rows: Record<string, ConversationSeed> = {
  legacyBefore: { id: "legacy-before", createdAt: A_CREATED_MS - 1_000 },
  legacyAfter: { id: "legacy-after", createdAt: A_CREATED_MS + 1_000 },
  legacyAtCreation: { id: "legacy-at-creation", createdAt: A_CREATED_MS },
  aBefore: { id: "a-before", createdAt: A_CREATED_MS - 5_000, owner: "a" },
  aAfter: { id: "a-after", createdAt: A_CREATED_MS + 5_000, owner: "a" },
  bBefore: { id: "b-before", createdAt: A_CREATED_MS - 5_000, owner: "b" },
  bAfter: { id: "b-after", createdAt: A_CREATED_MS + 7_000, owner: "b" },
};

let db: HistoryDatabase;
beforeEach(async () => {
  localStorage.clear();
  ({ db } = await createTestDatabase());
});

async function ownersById(): Promise<Record<string, string | null>> {
  return Object.fromEntries((await allConversations(db)).map((row) => [row.id, row.owner_account_id]));
}

describe("scopeCondition", () => {
  it.each<[OwnershipScope, string, string[]]>([
    [{ accountId: "a", includeLegacy: false }, "(owner_account_id = ?)", ["a"]],
    [{ accountId: "a", includeLegacy: true }, "(owner_account_id = ? OR owner_account_id IS NULL)", ["a"]],
    [{ accountId: null, includeLegacy: true }, "(owner_account_id IS NULL)", []],
    [{ accountId: null, includeLegacy: false }, "0", []],
  ])("renders %o as %s, the account bound as a value", (scope, sql, values) => {
    expect(scopeCondition(scope)).toEqual({ sql, values });
  });
});

describe("the ownership scope", () => {
  type Situation = {
    seen?: string[];
    everSeen?: boolean;
    account?: { id: string; createdAt: string };
    seeds: ConversationSeed[];
    scope: OwnershipScope;
    owners: Record<string, string | null>;
  };

  it.each<[string, Situation]>([
    [
      "a fresh computer without a sign-in includes legacy rows",
      {
        seeds: [rows.legacyBefore, rows.legacyAfter],
        scope: { accountId: null, includeLegacy: true },
        owners: { "legacy-before": null, "legacy-after": null },
      },
    ],
    [
      "without a sign-in, a table that already holds an owned row hides legacy rows",
      {
        seeds: [rows.legacyAfter, rows.aAfter],
        scope: { accountId: null, includeLegacy: false },
        owners: { "legacy-after": null, "a-after": "a" },
      },
    ],
    [
      "signed out after an account was seen here, nothing is in scope",
      {
        everSeen: true,
        seeds: [rows.legacyAfter],
        scope: { accountId: null, includeLegacy: false },
        owners: { "legacy-after": null },
      },
    ],
    [
      "signed out with only the list of seen accounts, nothing is in scope",
      {
        seen: ["a"],
        seeds: [rows.legacyAfter],
        scope: { accountId: null, includeLegacy: false },
        owners: { "legacy-after": null },
      },
    ],
    [
      "the only account claims legacy rows made since it exists and releases rows from before",
      {
        account: { id: "a", createdAt: A_CREATED },
        seeds: [rows.legacyBefore, rows.legacyAtCreation, rows.legacyAfter, rows.aBefore, rows.aAfter],
        scope: { accountId: "a", includeLegacy: false },
        owners: {
          "legacy-before": null,
          "legacy-at-creation": "a",
          "legacy-after": "a",
          "a-before": null,
          "a-after": "a",
        },
      },
    ],
    [
      "a second account never claims legacy rows, but releases its rows from before it existed",
      {
        seen: ["a"],
        account: { id: "b", createdAt: A_CREATED },
        seeds: [rows.legacyAfter, rows.aAfter, rows.bBefore, rows.bAfter],
        scope: { accountId: "b", includeLegacy: false },
        owners: { "legacy-after": null, "a-after": "a", "b-before": null, "b-after": "b" },
      },
    ],
    [
      "an account finding another owner's rows in the table claims nothing",
      {
        account: { id: "a", createdAt: A_CREATED },
        seeds: [rows.legacyAfter, rows.aBefore, rows.bAfter],
        scope: { accountId: "a", includeLegacy: false },
        owners: { "legacy-after": null, "a-before": null, "b-after": "b" },
      },
    ],
    [
      "an account of unknown creation time changes no owner",
      {
        account: { id: "a", createdAt: "" },
        seeds: [rows.legacyAfter, rows.aBefore],
        scope: { accountId: "a", includeLegacy: false },
        owners: { "legacy-after": null, "a-before": "a" },
      },
    ],
  ])("%s", async (_case, situation) => {
    if (situation.seen) localStorage.setItem("quillora_accounts_seen", JSON.stringify(situation.seen));
    if (situation.everSeen) localStorage.setItem("quillora_account_ever_seen", "1");
    if (situation.account) signIn(situation.account.id, situation.account.createdAt);
    for (const seed of situation.seeds) await insertConversation(db, seed);

    expect(await currentOwnershipScope(db)).toEqual(situation.scope);
    expect(await ownersById()).toEqual(situation.owners);
    if (situation.account) {
      expect(JSON.parse(localStorage.getItem("quillora_accounts_seen") ?? "null")).toEqual([
        ...(situation.seen ?? []),
        situation.account.id,
      ]);
      expect(localStorage.getItem("quillora_account_ever_seen")).toBe("1");
    }
  });

  it("lists legacy rows on a fresh computer and hides them after the first sign-in, without deleting them", async () => {
    await insertConversation(db, { id: "old-chat", title: "Old chat", createdAt: A_CREATED_MS - 10_000 });

    expect((await listConversations(db)).map((row) => row.id)).toEqual(["old-chat"]);

    signIn("a", A_CREATED);
    expect(await listConversations(db)).toEqual([]);
    signOut();
    expect(await listConversations(db)).toEqual([]);

    expect(await ownersById()).toEqual({ "old-chat": null });
  });

  it("keeps the seen list a list of ids when storage holds something else", async () => {
    localStorage.setItem("quillora_accounts_seen", JSON.stringify({ not: "a list" }));
    signIn("a", A_CREATED);

    await currentOwnershipScope(db);
    await currentOwnershipScope(db);

    expect(localStorage.getItem("quillora_accounts_seen")).toBe('["a"]');
  });

  describe("with a database that fails every statement", () => {
    const broken: HistoryDatabase = {
      execute: () => Promise.reject(new Error("disk I/O error")),
      select: () => Promise.reject(new Error("disk I/O error")),
    };

    it("counts the failed look-up as an owned row and hides legacy rows", async () => {
      expect(await currentOwnershipScope(broken)).toEqual({ accountId: null, includeLegacy: false });
    });

    it("ignores a failed claim step and scopes to the signed-in account", async () => {
      signIn("a", A_CREATED);
      expect(await currentOwnershipScope(broken)).toEqual({ accountId: "a", includeLegacy: false });
      expect(localStorage.getItem("quillora_account_ever_seen")).toBe("1");
    });
  });
});
