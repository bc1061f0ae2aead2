// Opening the meeting behind a live answer's source: only for the signed-in
// account's own sessions, with a well-formed session id and token.
import { readMirroredAccount } from "../account";
import { isUuid } from "../shell/uuid";

const MAX_TOKEN_LENGTH = 2048;

export type LiveSourceTarget = { path: string; token: string };

export function signedInAccountId(): string | null {
  return readMirroredAccount()?.id ?? null;
}

/** Where a "navigate-live-answer-source" payload leads, or nothing when it is refused. */
export function liveSourceTarget(payload: unknown, accountId: string | null): LiveSourceTarget | null {
  if (!payload || typeof payload !== "object" || !accountId) return null;
  const { ownerId, sessionId, token } = payload as Record<string, unknown>;
  if (ownerId !== accountId || !isUuid(sessionId)) return null;
  if (typeof token !== "string" || !token || token.length > MAX_TOKEN_LENGTH) return null;
  return { path: `/chats/view/${sessionId}`, token };
}
