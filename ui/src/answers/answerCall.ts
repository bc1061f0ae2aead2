// The authorised answer call: the stream of one answer, sent with the account's
// key and retried once after a refused key. Before every attempt the call makes
// sure the account and the live session are still the ones it was made for, so
// an answer never reaches the wrong account or an ended call.
import { sameAccount, type ServiceClient, type TokenRefresher } from "../service";
import type { NativePort } from "../shell/bridge";
import { MAX_SHOWN_LENGTH } from "../shell/markdown";
import { type AnswerStreamRequest, streamAnswer } from "./answerStream";
import { abortError, isAbortError } from "./errors";

export const SIGN_IN_REQUIRED = "account.signIn.required";
export const CANDIDATE_REPLY_WAIT_MS = 1500;
const QUESTION_CHANGED = "Question changed after candidate reply";

export type StreamAnswer = typeof streamAnswer;

export type AnswerCallDeps = {
  client: ServiceClient;
  refresher: Pick<TokenRefresher, "runWithRetry">;
  port: NativePort;
  /** The access key in secure storage now. */
  storedKey(): Promise<string | null>;
  /** The live session now (null when no call is open). */
  liveSessionId(): string | null;
  stream?: StreamAnswer;
};

/** The question's utterances as asked, and a wait for the user's last reply to reach the service. */
export type CandidateReplyCheck = {
  utteranceIds: readonly string[];
  /** Settles once the reply is known, with the question's utterances as they stand then (null: unknown). */
  wait(): Promise<{ utteranceIds: readonly string[] } | null>;
};

export type AnswerCallRequest = Omit<AnswerStreamRequest, "client" | "key"> & {
  /** The access key the answer was asked with. */
  key: string;
  /** The live session the answer was asked in. */
  sessionId: string | null;
  candidateReply?: CandidateReplyCheck;
};

export const isSignInRequired = (error: unknown) => error instanceof Error && error.message === SIGN_IN_REQUIRED;

/**
 * Streams one answer's text pieces. Fails with the sign-in message when the stored key now belongs to
 * another account, and with an AbortError when the call was aborted, the live session changed, or the
 * user's reply split the question differently. Failures other than aborts are traced as "answer_failed".
 * Reading stops once the text is longer than can be shown: a runaway answer is kept no longer than that.
 */
export async function* callAnswer(deps: AnswerCallDeps, request: AnswerCallRequest): AsyncGenerator<string, unknown> {
  const { key, sessionId, candidateReply, ...streamRequest } = request;
  const stream = deps.stream ?? streamAnswer;
  try {
    if (candidateReply) await settleCandidateReply(candidateReply, request.signal);
    const { pieces, first } = await deps.refresher.runWithRetry(key, async (current) => {
      await ensureStillCurrent(deps, key, sessionId, request.signal);
      const pieces = stream({ ...streamRequest, client: deps.client, key: current });
      return { pieces, first: await pieces.next() };
    });
    try {
      let length = 0;
      for (let next = first; ; next = await pieces.next()) {
        if (next.done) return next.value;
        yield next.value;
        length += next.value.length;
        if (length > MAX_SHOWN_LENGTH) return undefined;
      }
    } finally {
      await pieces.return(undefined); // releases the body when the reader stops early
    }
  } catch (error) {
    if (!isAbortError(error)) trace(deps.port, error);
    throw error;
  }
}

async function ensureStillCurrent(
  deps: AnswerCallDeps,
  key: string,
  sessionId: string | null,
  signal: AbortSignal,
): Promise<void> {
  if (signal.aborted) throw abortError();
  if (!sameAccount(await deps.storedKey(), key)) throw new Error(SIGN_IN_REQUIRED);
  if (signal.aborted || deps.liveSessionId() !== sessionId) throw abortError();
}

// Waits at most 1.5 s; a reply that split the question into other utterances makes the question stale.
async function settleCandidateReply(check: CandidateReplyCheck, signal: AbortSignal): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), CANDIDATE_REPLY_WAIT_MS);
  });
  const settled = await Promise.race([check.wait().catch(() => null), limit]).finally(() => clearTimeout(timer));
  if (signal.aborted) throw abortError();
  if (settled && !sameSet(settled.utteranceIds, check.utteranceIds)) throw abortError(QUESTION_CHANGED);
}

function sameSet(a: readonly string[], b: readonly string[]): boolean {
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((id) => right.has(id));
}

function trace(port: NativePort, error: unknown): void {
  const message = error instanceof Error ? error.message : String(error);
  void port.invoke("qa_trace", { event: "answer_failed", payload: { error: message } }).catch(() => undefined);
}
