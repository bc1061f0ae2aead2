// Opening the meeting behind a live answer's source: only for the signed-in
// account's own sessions, with a well-formed session id and token.
import { ACCOUNT_MIRROR_KEY } from "../account/AccountProvider";
import { readItem } from "../shell/storage";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const MAX_TOKEN_LENGTH = 2048;

export type LiveSourceTarget = { path: string; token: string };

export function signedInAccountId(): string | null {
  try {
    const account = JSON.parse(readItem(ACCOUNT_MIRROR_KEY) ?? "null") as { id?: unknown } | null;
    return typeof account?.id === "string" && account.id ? account.id : null;
  } catch {
    return null;
  }
}

/** Where a "navigate-live-answer-source" payload leads, or nothing when it is refused. */
export function liveSourceTarget(payload: unknown, accountId: string | null): LiveSourceTarget | null {
  if (!payload || typeof payload !== "object" || !accountId) return null;
  const { ownerId, sessionId, token } = payload as Record<string, unknown>;
  if (ownerId !== accountId || typeof sessionId !== "string" || !UUID.test(sessionId)) return null;
  if (typeof token !== "string" || !token || token.length > MAX_TOKEN_LENGTH) return null;
  return { path: `/chats/view/${sessionId}`, token };
}
