// Where a screen task's solution is kept: with the live session on the service
// while one is open, else in the local database. Either answer must be the
// revision that was sent, one after its base.
import type { ServiceCall } from "../account";
import type { LocalScreenRevisionInput, ScreenRevision, ScreenRevisionChange, ScreenTaskSource } from "../history";

export const INVALID_RECEIPT = "Invalid screen revision receipt.";
export const ACCOUNT_CHANGED = "The screen task account changed.";

/** Which account, call and saved task a solution belongs to. */
export type ScreenTarget = { ownerId: string; sessionId: string | null; artifactId: string };

export type RevisionSave = {
  target: ScreenTarget;
  requestId: string;
  baseRevision: number;
  fullText: string;
  change: ScreenRevisionChange;
  source: ScreenTaskSource;
};

export type RevisionSaveDeps = {
  /** The signed-in account now (null while signed out). */
  accountId(): string | null;
  /** The signed-in account's service call. */
  call(): ServiceCall | null;
  saveLocal(input: Omit<LocalScreenRevisionInput, "title">): Promise<ScreenRevision>;
};

async function saveOnService(call: ServiceCall, save: RevisionSave): Promise<unknown> {
  const { target, requestId, baseRevision, fullText, change, source } = save;
  const path =
    `/api/sessions/${encodeURIComponent(target.sessionId!)}/screen-artifacts/` +
    `${encodeURIComponent(target.artifactId)}/revisions/${encodeURIComponent(requestId)}`;
  const answer = await call<{ revision?: unknown }>(path, {
    method: "PUT",
    body: { baseRevision, fullText, change, source },
  });
  return answer?.revision;
}

function checkedReceipt(receipt: unknown, save: RevisionSave): ScreenRevision {
  const revision = (receipt ?? {}) as Partial<ScreenRevision>;
  const matches =
    revision.requestId === save.requestId &&
    revision.revision === save.baseRevision + 1 &&
    revision.fullText === save.fullText &&
    typeof revision.createdAt === "string";
  if (!matches) throw new Error(INVALID_RECEIPT);
  return revision as ScreenRevision;
}

/** Saves one revision and answers the stored one. */
export async function saveRevision(deps: RevisionSaveDeps, save: RevisionSave): Promise<ScreenRevision> {
  if (deps.accountId() !== save.target.ownerId) throw new Error(ACCOUNT_CHANGED);
  const { target, ...revision } = save;
  if (!target.sessionId) {
    const stored = await deps.saveLocal({ ownerId: target.ownerId, artifactId: target.artifactId, ...revision });
    return checkedReceipt(stored, save);
  }
  const call = deps.call();
  if (!call) throw new Error(ACCOUNT_CHANGED);
  return checkedReceipt(await saveOnService(call, save), save);
}
