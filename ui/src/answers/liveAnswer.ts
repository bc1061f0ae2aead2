// "Answer now" during a call: one spoken-style answer to the question heard so
// far, streamed in piece by piece. A new question aborts the answer before it;
// the answer keeps its sources only when the service's receipt checks out.
import type { ServiceCall } from "../account";
import { BackendHttpError } from "../service";
import { type AnswerCallDeps, callAnswer, isSignInRequired } from "./answerCall";
import { buildAnswerBody } from "./answerRequest";
import { isAbortError } from "./errors";
import { type LiveSourceBinding, newLiveSourceBinding } from "./liveSources";
import { errorObservation, recordObservation, VisibleAnswerObservations } from "./observations";

export type LiveAnswerState = {
  episode: number;
  question: string;
  text: string;
  streaming: boolean;
  /** The service's time to its first piece, rounded. */
  firstTokenMs: number | null;
  /** The dictionary key of why the answer stopped short. */
  errorKey: string | null;
  sources: LiveSourceBinding | null;
};

export type LiveQuestion = {
  text: string;
  /** The utterance keys the question was heard in, oldest first. */
  utteranceIds: string[];
  lowConfidence: boolean;
  mode: string;
  /** When the question's speech ended (ms, performance clock), for the visible-answer latency. */
  speechEndedAt?: number;
};

export type LiveAnswerContext = AnswerCallDeps & {
  call: ServiceCall;
  /** The signed-in account and its key now; null while signed out. */
  account(): { id: string; key: string } | null;
  /** Resolves once the user's last reply (if any) has reached the service. */
  waitForCandidateReply(): Promise<void>;
};

const IDLE: LiveAnswerState = {
  episode: 0,
  question: "",
  text: "",
  streaming: false,
  firstTokenMs: null,
  errorKey: null,
  sources: null,
};

function answerErrorKey(error: unknown): string {
  if (isSignInRequired(error)) return "account.signIn.required";
  if (error instanceof BackendHttpError && error.status === 401) return "account.signIn.required";
  if (error instanceof BackendHttpError) return "overlay.hint.status.serverError";
  return "overlay.hint.status.offline";
}

export class LiveAnswer {
  private state: LiveAnswerState = IDLE;
  private controller: AbortController | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly visible = new VisibleAnswerObservations();

  constructor(private readonly context: LiveAnswerContext) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = () => this.state;

  /** Answers the question; the answer before it, if still streaming, is abandoned. */
  async ask(question: LiveQuestion): Promise<void> {
    this.abort();
    const episode = this.state.episode + 1;
    const account = this.context.account();
    this.update({ ...IDLE, episode, question: question.text, streaming: true });
    if (!account) return this.fail(episode, new Error("account.signIn.required"));

    const controller = new AbortController();
    this.controller = controller;
    performance.mark("quillora:answer-asked"); // read by the answer latency bench
    const sessionId = this.context.liveSessionId();
    const binding = sessionId ? newLiveSourceBinding(account.id, sessionId) : null;
    const body = buildAnswerBody({
      kind: "prose",
      mode: question.mode,
      transcript: question.text,
      sessionId: sessionId ?? undefined,
      utteranceId: question.utteranceIds.at(-1),
      utteranceIds: question.utteranceIds,
      asrLowConfidence: question.lowConfidence,
      liveSourceRequestId: binding?.requestId,
    });
    try {
      const pieces = callAnswer(this.context, {
        key: account.key,
        sessionId,
        body,
        kind: "prose",
        refine: false,
        signal: controller.signal,
        onTiming: ({ firstTokenMs }) => this.updateEpisode(episode, { firstTokenMs: Math.round(firstTokenMs) }),
        liveSources: binding
          ? { binding, onReceipt: (receipt) => void this.keepSources(episode, sessionId, receipt) }
          : undefined,
        candidateReply: {
          utteranceIds: question.utteranceIds,
          wait: () => this.context.waitForCandidateReply().then(() => null),
        },
      });
      for await (const piece of pieces) {
        if (this.state.text === "") {
          performance.mark("quillora:answer-first-piece");
          this.noteVisible(episode, sessionId, question.speechEndedAt);
        }
        this.updateEpisode(episode, { text: this.state.text + piece });
      }
      // A stream that ends without a word (the service reported an error instead) is no answer.
      if (this.state.episode === episode && !this.state.text.trim()) throw new BackendHttpError(502, "Empty answer");
      this.updateEpisode(episode, { streaming: false });
    } catch (error) {
      if (isAbortError(error)) return this.updateEpisode(episode, { streaming: false });
      if (sessionId) void recordObservation(this.context.call, sessionId, errorObservation(error));
      this.fail(episode, error);
    } finally {
      if (this.controller === controller) this.controller = null;
    }
  }

  abort(): void {
    this.controller?.abort();
    this.controller = null;
  }

  /** The call ended: nothing more is observed for its episodes. */
  reset(): void {
    this.abort();
    this.visible.reset();
    this.update({ ...IDLE, episode: this.state.episode });
  }

  private noteVisible(episode: number, sessionId: string | null, speechEndedAt?: number) {
    const latency = speechEndedAt === undefined ? null : performance.now() - speechEndedAt;
    const observation = this.visible.shown(episode, latency);
    if (observation && sessionId) void recordObservation(this.context.call, sessionId, observation);
  }

  private async keepSources(episode: number, sessionId: string | null, receipt: Promise<LiveSourceBinding | null>) {
    const sources = await receipt.catch(() => null);
    // Shown only while it is still this answer in this call.
    if (sources && this.context.liveSessionId() === sessionId) this.updateEpisode(episode, { sources });
  }

  private fail(episode: number, error: unknown) {
    this.updateEpisode(episode, { streaming: false, errorKey: answerErrorKey(error) });
  }

  private updateEpisode(episode: number, change: Partial<LiveAnswerState>) {
    if (this.state.episode === episode) this.update({ ...this.state, ...change });
  }

  private update(next: LiveAnswerState) {
    this.state = next;
    for (const listener of this.listeners) listener();
  }
}
