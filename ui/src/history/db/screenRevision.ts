// Screen-task solutions made without a live session are kept as a conversation row whose
// screen_artifact column holds every revision. A save is idempotent per requestId, and two
// writers are told apart by comparing the old JSON in the update's WHERE clause.
import { readMirroredAccount } from "../../account";
import { isRecord } from "../../shell/shapes";
import type { HistoryDatabase } from "./database";

export type ScreenRevisionChange = { action: "clarify"; text: string } | { action: "initial" | "alternate" };

export type ScreenTaskSource = { frameCount: number; comment: string };

export type ScreenRevision = {
  revision: number;
  requestId: string;
  /** ISO date and time. */
  createdAt: string;
  fullText: string;
  change: ScreenRevisionChange;
};

/** A screen task's saved solutions, the same document on the service and in the local database. */
export type ScreenArtifact = { artifactId: string; source: ScreenTaskSource; revisions: ScreenRevision[] };

export type LocalScreenRevisionInput = {
  /** The account the task was started for; must still be the signed-in one. */
  ownerId: string;
  artifactId: string;
  requestId: string;
  /** The conversation title, from the task's number among the account's tasks kept here; used when the first revision creates the row. */
  title: (number: number) => string;
  baseRevision: number;
  fullText: string;
  change: ScreenRevisionChange;
  source: ScreenTaskSource;
};

const INVALID = "Invalid local screen revision.";
const ACCOUNT_CHANGED = "The screen task account changed.";
const UNAVAILABLE = "Screen task unavailable.";
const SOURCE_CHANGED = "Screen task source changed.";
const REQUEST_CHANGED = "Screen revision request changed.";
const STALE = "Screen revision is stale.";

// Images travel to the service, never into the database.
const EMBEDDED_BASE64 = /data:[^,\s]*;base64,/i;

function isChange(value: unknown): value is ScreenRevisionChange {
  if (!isRecord(value)) return false;
  if (value.action === "clarify") return typeof value.text === "string";
  return value.action === "initial" || value.action === "alternate";
}

function isRevision(value: unknown): value is ScreenRevision {
  return (
    isRecord(value) &&
    Number.isInteger(value.revision) &&
    typeof value.requestId === "string" &&
    typeof value.createdAt === "string" &&
    typeof value.fullText === "string" &&
    isChange(value.change)
  );
}

export function isLocalScreenArtifact(value: unknown): value is ScreenArtifact {
  return (
    isRecord(value) &&
    typeof value.artifactId === "string" &&
    isRecord(value.source) &&
    typeof value.source.frameCount === "number" &&
    typeof value.source.comment === "string" &&
    Array.isArray(value.revisions) &&
    value.revisions.every(isRevision)
  );
}

function isValidInput(input: LocalScreenRevisionInput): boolean {
  const texts = [input.fullText, input.source.comment, input.change.action === "clarify" ? input.change.text : ""];
  return (
    typeof input.ownerId === "string" &&
    input.ownerId !== "" &&
    input.artifactId !== "" &&
    input.requestId !== "" &&
    Number.isInteger(input.baseRevision) &&
    input.baseRevision >= 0 &&
    !texts.some((text) => EMBEDDED_BASE64.test(text))
  );
}

// Stored exactly as {action} or {action: "clarify", text}, whatever else the caller's object carries.
const storedChange = (change: ScreenRevisionChange): ScreenRevisionChange =>
  change.action === "clarify" ? { action: "clarify", text: change.text } : { action: change.action };

const sameSource = (a: ScreenTaskSource, b: ScreenTaskSource) =>
  a.frameCount === b.frameCount && a.comment === b.comment;

const sameChange = (a: ScreenRevisionChange, b: ScreenRevisionChange) =>
  a.action === b.action && (a.action !== "clarify" || (b.action === "clarify" && a.text === b.text));

/** The stored revision of this request, when there is one; a different one under the same requestId is an error. */
function storedRevisionOf(artifact: ScreenArtifact, wanted: ScreenRevision): ScreenRevision | undefined {
  const stored = artifact.revisions.find((revision) => revision.requestId === wanted.requestId);
  if (!stored) return undefined;
  const identical =
    stored.revision === wanted.revision &&
    stored.fullText === wanted.fullText &&
    sameChange(stored.change, wanted.change);
  if (!identical) throw new Error(REQUEST_CHANGED);
  return stored;
}

type StoredArtifact = { json: string; artifact: ScreenArtifact };

async function readArtifact(db: HistoryDatabase, input: LocalScreenRevisionInput): Promise<StoredArtifact | null> {
  const [row] = await db.select<{ screen_artifact: string | null }>(
    "SELECT screen_artifact FROM conversations WHERE id = ? AND owner_account_id = ?",
    [input.artifactId, input.ownerId],
  );
  if (typeof row?.screen_artifact !== "string") return null;
  try {
    const artifact = JSON.parse(row.screen_artifact) as unknown;
    return isLocalScreenArtifact(artifact) ? { json: row.screen_artifact, artifact } : null;
  } catch {
    return null;
  }
}

/** Saves one revision and answers the revision as stored (the earlier one when this request was saved before). */
export async function saveLocalScreenRevision(
  db: HistoryDatabase,
  input: LocalScreenRevisionInput,
): Promise<ScreenRevision> {
  if (!isValidInput(input)) throw new Error(INVALID);
  const requireOwner = () => {
    if (readMirroredAccount()?.id !== input.ownerId) throw new Error(ACCOUNT_CHANGED);
  };
  // The account can change while a statement runs: check on both sides of each one.
  const step = async <T>(run: () => Promise<T>): Promise<T> => {
    requireOwner();
    const result = await run();
    requireOwner();
    return result;
  };

  const now = Date.now();
  const revision: ScreenRevision = {
    revision: input.baseRevision + 1,
    requestId: input.requestId,
    createdAt: new Date(now).toISOString(),
    fullText: input.fullText,
    change: storedChange(input.change),
  };

  if (input.baseRevision === 0 && input.change.action === "initial") {
    const source = { frameCount: input.source.frameCount, comment: input.source.comment };
    const artifact: ScreenArtifact = { artifactId: input.artifactId, source, revisions: [revision] };
    const [{ kept }] = await step(() =>
      db.select<{ kept: number }>(
        "SELECT COUNT(*) AS kept FROM conversations WHERE owner_account_id = ? AND screen_artifact IS NOT NULL",
        [input.ownerId],
      ),
    );
    const { rowsAffected } = await step(() =>
      db.execute(
        "INSERT INTO conversations (id, title, created_at, updated_at, owner_account_id, screen_artifact) " +
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
        [input.artifactId, input.title(kept + 1), now, now, input.ownerId, JSON.stringify(artifact)],
      ),
    );
    if (rowsAffected > 0) return revision;
  }

  const stored = await step(() => readArtifact(db, input));
  if (!stored) throw new Error(UNAVAILABLE);
  if (!sameSource(stored.artifact.source, input.source)) throw new Error(SOURCE_CHANGED);
  const earlier = storedRevisionOf(stored.artifact, revision);
  if (earlier) return earlier;
  if (stored.artifact.revisions.at(-1)?.revision !== input.baseRevision) throw new Error(STALE);

  const next: ScreenArtifact = { ...stored.artifact, revisions: [...stored.artifact.revisions, revision] };
  const { rowsAffected } = await step(() =>
    db.execute(
      "UPDATE conversations SET updated_at = ?, screen_artifact = ? " +
        "WHERE id = ? AND owner_account_id = ? AND screen_artifact = ?",
      [now, JSON.stringify(next), input.artifactId, input.ownerId, stored.json],
    ),
  );
  if (rowsAffected > 0) return revision;

  // Another writer came first; its write may have been this very request.
  const current = await step(() => readArtifact(db, input));
  const saved = current && storedRevisionOf(current.artifact, revision);
  if (saved) return saved;
  throw new Error(STALE);
}
