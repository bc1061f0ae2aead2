// The service session of the call in progress, kept in local storage so that
// answers and screen tasks started from any window attach to it. The record
// lapses 30 minutes after the last final transcript, so a call that ended
// without cleaning up stops claiming new work.
import { readJson, removeItem, writeItem } from "../shell/storage";

export const CURRENT_SESSION_KEY = "quillora_current_session";
export const CURRENT_SESSION_LIFETIME_MS = 30 * 60 * 1000;

type CurrentSessionRecord = { id: string; expiresAt: number };

function storedRecord(): CurrentSessionRecord | null {
  const record = readJson<CurrentSessionRecord>(CURRENT_SESSION_KEY);
  if (typeof record?.id !== "string" || !record.id || typeof record.expiresAt !== "number") return null;
  return { id: record.id, expiresAt: record.expiresAt };
}

export function rememberCurrentSession(id: string): void {
  const record: CurrentSessionRecord = { id, expiresAt: Date.now() + CURRENT_SESSION_LIFETIME_MS };
  writeItem(CURRENT_SESSION_KEY, JSON.stringify(record));
}

/** Another 30 minutes from now: the call is still producing transcripts. */
export function extendCurrentSession(): void {
  const record = storedRecord();
  if (record) rememberCurrentSession(record.id);
}

/** The session id, or null when none is recorded or the record has lapsed. */
export function readCurrentSession(): string | null {
  const record = storedRecord();
  return record && record.expiresAt > Date.now() ? record.id : null;
}

export function forgetCurrentSession(): void {
  removeItem(CURRENT_SESSION_KEY);
}
