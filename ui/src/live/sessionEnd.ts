// Ending the service session of a call. The task is prepared when the call
// stops and may run later, so it re-checks that the stored key still belongs
// to the account that opened the session: after a sign-out or an account
// switch there is nothing of ours left to end.
import { BackendHttpError, sameAccount, type ServiceClient } from "../service";
import { withDeadline } from "./deadline";

export const SESSION_END_TIMEOUT_MS = 7000;
const MAX_ATTEMPTS = 2;

export type SessionEndTarget = {
  client: ServiceClient;
  sessionId: string;
  /** The access key the session was opened with. */
  key: string;
  /** The access key stored now. */
  readKey: () => Promise<string | null>;
  /** Whether the storage generation the call ran under is still the current one. */
  stillCurrent: () => Promise<boolean>;
};

export type SessionEndTask = () => Promise<void>;

/** A task that ends the session; it resolves when the service confirmed it or the end was not ours to do. */
export function prepareSessionEnd(target: SessionEndTarget): SessionEndTask {
  return () => withDeadline(SESSION_END_TIMEOUT_MS, "Session end timed out", (signal) => endSession(target, signal));
}

async function endSession(target: SessionEndTarget, signal: AbortSignal): Promise<void> {
  const key = await target.readKey();
  if (!sameAccount(target.key, key) || !(await target.stillCurrent())) return;
  const path = `/api/sessions/${encodeURIComponent(target.sessionId)}/end`;
  for (let attempt = 1; ; attempt++) {
    try {
      const answer = await target.client.json<{ ended?: unknown }>(path, { method: "POST", key, signal });
      if (answer.ended !== true) throw new Error("Session end was not confirmed");
      return;
    } catch (error) {
      if (attempt === MAX_ATTEMPTS || signal.aborted || !worthRetrying(error)) throw error;
    }
  }
}

// A refusal stays a refusal; only a timed-out request (408) among the 4xx may go through on a second try.
function worthRetrying(error: unknown): boolean {
  if (!(error instanceof BackendHttpError)) return true;
  return error.status === 408 || error.status < 400 || error.status >= 500;
}
