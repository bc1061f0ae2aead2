// Which local conversations belong to whom. Rows carry the account that created them; rows from
// before accounts existed have no owner (legacy). Legacy rows stay visible only on a computer where
// no one has signed in yet, and this logic never deletes them.
import { type Account, readMirroredAccount } from "../../account";
import { readItem, readJson, writeItem } from "../../shell/storage";
import type { HistoryDatabase } from "./database";

const ACCOUNTS_SEEN_KEY = "quillora_accounts_seen";
const ACCOUNT_EVER_SEEN_KEY = "quillora_account_ever_seen";

export type OwnershipScope = { accountId: string | null; includeLegacy: boolean };

/** A WHERE condition with its values, to be bound, never spliced. */
export type ScopeCondition = { sql: string; values: string[] };

export function scopeCondition({ accountId, includeLegacy }: OwnershipScope): ScopeCondition {
  const parts: string[] = [];
  const values: string[] = [];
  if (accountId !== null) {
    parts.push("owner_account_id = ?");
    values.push(accountId);
  }
  if (includeLegacy) parts.push("owner_account_id IS NULL");
  return parts.length === 0 ? { sql: "0", values } : { sql: `(${parts.join(" OR ")})`, values };
}

function readSeenAccounts(): string[] {
  const stored = readJson<string[]>(ACCOUNTS_SEEN_KEY);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [];
}

function rememberAccount(accountId: string): string[] {
  const seen = readSeenAccounts();
  if (!seen.includes(accountId)) seen.push(accountId);
  writeItem(ACCOUNTS_SEEN_KEY, JSON.stringify(seen));
  writeItem(ACCOUNT_EVER_SEEN_KEY, "1");
  return seen;
}

/**
 * Records the signed-in account as seen here and corrects ownership by the account's creation time:
 * rows attributed to it from before it existed go back to legacy, and while it is the only account
 * this computer has known, legacy rows made after it existed become its own. Failures are ignored.
 */
async function claimConversations(db: HistoryDatabase, account: Account): Promise<void> {
  const seen = rememberAccount(account.id);
  const createdAtMs = Date.parse(account.createdAt);
  if (!Number.isFinite(createdAtMs)) return;
  try {
    const owners = await db.select<{ owner_account_id: string }>(
      "SELECT DISTINCT owner_account_id FROM conversations WHERE owner_account_id IS NOT NULL",
    );
    const onlyAccount = [...seen, ...owners.map((row) => row.owner_account_id)].every((id) => id === account.id);
    const bounds = [account.id, createdAtMs];
    await db.execute(
      "UPDATE conversations SET owner_account_id = NULL WHERE owner_account_id = ? AND created_at < ?",
      bounds,
    );
    if (onlyAccount) {
      await db.execute(
        "UPDATE conversations SET owner_account_id = ? WHERE owner_account_id IS NULL AND created_at >= ?",
        bounds,
      );
    }
  } catch {
    // ownership stays as it was; the scope below still hides what is not this account's
  }
}

async function holdsOwnedRows(db: HistoryDatabase): Promise<boolean> {
  try {
    const rows = await db.select("SELECT 1 AS one FROM conversations WHERE owner_account_id IS NOT NULL LIMIT 1");
    return rows.length > 0;
  } catch {
    return true;
  }
}

/** The scope of the next conversation query; runs the claim step when someone is signed in. */
export async function currentOwnershipScope(db: HistoryDatabase): Promise<OwnershipScope> {
  const account = readMirroredAccount();
  if (account) {
    await claimConversations(db, account);
    return { accountId: account.id, includeLegacy: false };
  }
  if (readItem(ACCOUNT_EVER_SEEN_KEY) === "1" || readSeenAccounts().length > 0) {
    return { accountId: null, includeLegacy: false };
  }
  return { accountId: null, includeLegacy: !(await holdsOwnedRows(db)) };
}
