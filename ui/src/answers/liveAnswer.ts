// One answer to a question heard in the call: a short hint ("skeleton") or the
// spoken-style answer ("prose"), streamed in piece by piece. A prose answer
// keeps its sources only when the service's receipt checks out and the call is
// still the same; a failure reaches the caller as the dictionary key of why.
import type { ServiceCall } from "../account";
import { BackendHttpError } from "../service";
import { type AnswerCallDeps, callAnswer, isSignInRequired, SIGN_IN_REQUIRED } from "./answerCall";
import { type AnswerHistoryTurn, buildAnswerBody } from "./answerRequest";
import { isAbortError } from "./errors";
import { type LiveSourceBinding, newLiveSourceBinding } from "./liveSources";
import { errorObservation, recordObservation } from "./observations";

export type LiveAnswerRequest = {
  /** A short hint, the spoken answer, a code solution, a system design or a task on the screen. */
  kind: "skeleton" | "prose" | "solution" | "design" | "shot";
  question: string;
  mode: string;
  /** The utterance keys the question was heard in, oldest first. */
  utteranceIds: readonly string[];
  lowConfidence?: boolean;
  history?: readonly AnswerHistoryTurn[];
  /** A screen task's picture (a data URL), how to answer it and which revision is asked for. */
  screenshot?: string;
  shot?: { style: string; task: string };
  shotRevision?: unknown;
  /** A screen task's source as the service reports it. */
  onShotSource?(source: unknown): void;
  signal: AbortSignal;
  /** The service's time to its first piece. */
  onFirstToken?(ms: number): void;
};

export type LiveAnswerResult = { liveSources: LiveSourceBinding | null };

export type LiveAnswerContext = AnswerCallDeps & {
  call: ServiceCall;
  /** The signed-in account and its key now; null while signed out. */
  account(): { id: string; key: string } | null;
  /** Resolves once the user's last reply (if any) has reached the service. */
  waitForCandidateReply(): Promise<void>;
};

export function answerErrorKey(error: unknown): string {
  if (isSignInRequired(error)) return SIGN_IN_REQUIRED;
  if (error instanceof BackendHttpError && error.status === 401) return SIGN_IN_REQUIRED;
  if (error instanceof BackendHttpError) return "overlay.hint.status.serverError";
  return "overlay.hint.status.offline";
}

/** Streams the answer's pieces; fails with an AbortError when aborted, else with an Error whose message is a dictionary key. */
export async function* streamLiveAnswer(
  context: LiveAnswerContext,
  request: LiveAnswerRequest,
): AsyncGenerator<string, LiveAnswerResult> {
  const account = context.account();
  if (!account) throw new Error(SIGN_IN_REQUIRED);
  const sessionId = context.liveSessionId();
  const binding = request.kind === "prose" && sessionId ? newLiveSourceBinding(account.id, sessionId) : null;
  let receipt: Promise<LiveSourceBinding | null> = Promise.resolve(null);
  const body = buildAnswerBody({
    kind: request.kind,
    mode: request.mode,
    transcript: request.question,
    sessionId,
    utteranceId: request.utteranceIds.at(-1),
    utteranceIds: request.utteranceIds,
    asrLowConfidence: request.lowConfidence,
    liveSourceRequestId: binding?.requestId,
    history: request.history,
    screenshot: request.screenshot,
    shot: request.shot,
    shotRevision: request.shotRevision,
  });
  let said = false;
  try {
    const pieces = callAnswer(context, {
      key: account.key,
      sessionId,
      body,
      kind: request.kind,
      refine: false,
      signal: request.signal,
      onTiming: ({ firstTokenMs }) => request.onFirstToken?.(firstTokenMs),
      onShotSource: (source) => request.onShotSource?.(source),
      liveSources: binding ? { binding, onReceipt: (checked) => (receipt = checked) } : undefined,
      // Only the spoken answer is worth holding back until the user's reply is known.
      candidateReply:
        request.kind === "prose"
          ? { utteranceIds: request.utteranceIds, wait: () => context.waitForCandidateReply().then(() => null) }
          : undefined,
    });
    for await (const piece of pieces) {
      said ||= piece.trim() !== "";
      yield piece;
    }
    // A stream that ends without a word (the service reported an error instead) is no answer.
    if (!said) throw new BackendHttpError(502, "Empty answer");
  } catch (error) {
    if (isAbortError(error)) throw error;
    if (sessionId) void recordObservation(context.call, sessionId, errorObservation(error));
    throw new Error(answerErrorKey(error), { cause: error });
  }
  const liveSources = await receipt.catch(() => null);
  // Kept only while it is still this call.
  return { liveSources: liveSources && context.liveSessionId() === sessionId ? liveSources : null };
}
