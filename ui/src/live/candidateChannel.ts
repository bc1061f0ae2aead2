// The user's own microphone as a second transcription stream (the "candidate"
// channel), so that the service learns what the user answered. It runs inside
// an open interviewer stream of the current service session. The call's voice
// that leaks from the speakers into the microphone is kept out twice: the
// native side replaces frames that match the call audio by silence, and
// transcripts that repeat the interviewer are not posted.
import type { NativePort } from "../shell/bridge";
import { BackendHttpError, isRetryable, type ServiceClient } from "../service";
import { candidateContextEnabled, type CandidateStatus, writeCandidateStatus } from "./candidateStatus";
import { withDeadline } from "./deadline";
import { TextEchoFilter } from "./echoFilter";
import { MicrophoneSource } from "./microphoneSource";
import { NativeTranscriptionStream, type StreamFailure, type StreamState } from "./nativeStream";
import {
  fetchTranscriptionToken,
  type TranscriptEvent,
  type TranscriptionLanguage,
  transcriptionUrl,
} from "./transcriptionSocket";
import { utteranceKey } from "./utteranceTracker";

export type CandidateReply = {
  text: string;
  utteranceId?: string;
  /** When the user began to speak (ISO). */
  occurredAt: string;
  /** When the service saved the reply (ISO), as it reports it. */
  serverOccurredAt?: string;
};

export type CandidateChannelOptions = {
  port: NativePort;
  client: ServiceClient;
  getKey: () => Promise<string | null>;
  sessionId: string;
  lang: TranscriptionLanguage;
  isPaused: () => boolean;
  onStatus(status: CandidateStatus): void;
  onCandidateReply(reply: CandidateReply): void;
  trace?: (event: string, payload: unknown) => void;
  now?: () => number;
};

const POST_TIMEOUT_MS = 5000;
const POST_RETRY_DELAY_MS = 200;
const REPLY_SETTLE_MS = 250;
const CHECK_INTERVAL_MS = 500;
const CONTEXT_WAIT_MS = 1500;
const MAX_PARTIALS = 32;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const errorName = (error: unknown) =>
  typeof error === "object" && error !== null && "name" in error ? error.name : undefined;
const isDenied = (error: unknown) => errorName(error) === "NotAllowedError" || errorName(error) === "SecurityError";
// A refusal stays a refusal; a lost connection, a timeout or a failing server may go through on a second try.
const worthRetrying = (error: unknown) => (error instanceof BackendHttpError ? isRetryable(error) : true);

type FinalTranscript = { text: string; utteranceId?: string; occurredAt: string };
type ContextAnswer = { saved?: unknown; serverOccurredAt?: unknown };

export class CandidateChannel {
  private readonly options: CandidateChannelOptions;
  private readonly now: () => number;
  private readonly trace: (event: string, payload: unknown) => void;
  private readonly textEcho: TextEchoFilter;
  private status: CandidateStatus = "idle";

  // One run from start to stop (while the stream exists); callbacks of an earlier run compare their generation.
  private generation = 0;
  private stream: NativeTranscriptionStream | null = null;
  // Opened on the first ready of the run, kept through reconnects.
  private microphone: MicrophoneSource | null = null;
  private checkTimer: ReturnType<typeof setInterval> | undefined;
  private wasPaused = false;
  // Bumped when a pause begins: replies waiting to be posted belong to the period before it.
  private pauseEpoch = 0;
  /** Utterances with text and no final yet, by key: when their speech began, and their partials for the echo check. */
  private inProgress = new Map<string, { startedAt: number; partials: string[] }>();
  /** Utterances that were in progress when a pause began: their finals are not posted. */
  private interrupted = new Set<string>();
  private seen = new Set<string>();
  private posts = new Set<Promise<void>>();
  private contextWaiters = new Set<() => void>();

  constructor(options: CandidateChannelOptions) {
    this.options = options;
    this.now = options.now ?? Date.now;
    this.trace =
      options.trace ??
      ((event, payload) => void options.port.invoke("qa_trace", { event, payload }).catch(() => undefined));
    this.textEcho = new TextEchoFilter(this.now);
  }

  start(): void {
    if (this.stream) return;
    if (!candidateContextEnabled()) {
      this.setStatus("off");
      return;
    }
    const generation = ++this.generation;
    const current = () => generation === this.generation;
    this.wasPaused = this.options.isPaused();
    this.setStatus("connecting");
    this.stream = new NativeTranscriptionStream({
      port: this.options.port,
      channel: "candidate",
      source: "mic",
      waitForAudio: false,
      connect: async () => {
        const { client, getKey, lang, sessionId } = this.options;
        const key = await getKey();
        if (!key) throw new Error("No access key");
        const token = await fetchTranscriptionToken(client, key, sessionId, "candidate");
        return transcriptionUrl(client.baseUrl, { channel: "candidate", token, lang, sessionId });
      },
      onReady: () => current() && this.ready(current),
      onTranscript: (event, connection) => current() && this.transcript(event, connection, current),
      onVad: () => undefined,
      onError: (error) => current() && this.trace("candidate_stream_error", { message: error.message }),
      onStateChange: (state) => current() && this.streamState(state),
      onAudioGap: () => undefined,
      onFailed: (failure) => current() && this.streamFailed(failure),
    });
    this.checkTimer = setInterval(() => this.check(), CHECK_INTERVAL_MS);
    this.stream.start().catch((error: unknown) => current() && this.fail("stream_failed", error));
  }

  /** Ends the run; the status becomes `status` ("idle" when the call simply moved on). */
  async stop(status: CandidateStatus = "idle"): Promise<void> {
    const stream = this.stream;
    if (!stream) return;
    this.generation++;
    clearInterval(this.checkTimer);
    this.stream = null;
    const microphone = this.microphone;
    this.microphone = null;
    this.inProgress.clear();
    this.interrupted.clear();
    this.seen.clear();
    this.posts.clear();
    this.setStatus(status);
    this.settleIfIdle();
    await stream.close();
    await microphone?.stop();
  }

  /** A transcript of the interviewer (a partial or final of `utterance`), which the microphone may pick up from the speakers. */
  noteInterviewerText(text: string, utterance?: string): void {
    this.textEcho.noteInterviewerText(text, utterance);
  }

  /** The call's mode changed to one the channel does not serve. */
  modeChanged(): Promise<void> {
    return this.stop("unsupported");
  }

  /** Resolves once no reply of the user is being spoken or posted, or after 1.5 s. */
  waitForCandidateContext(): Promise<void> {
    if (this.contextSettled()) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.contextWaiters.delete(done);
        resolve();
      };
      const timer = setTimeout(done, CONTEXT_WAIT_MS);
      this.contextWaiters.add(done);
    });
  }

  private ready(current: () => boolean): void {
    this.setStatus(this.options.isPaused() ? "paused" : "active");
    if (this.microphone) return;
    this.microphone = new MicrophoneSource(this.options.port, {
      onError: (error) => current() && this.fail("microphone_ended", error),
    });
    this.microphone.start().catch((error: unknown) => {
      if (!current() || errorName(error) === "AbortError") return;
      this.trace("candidate_microphone_failed", { message: String(error) });
      void this.stop(isDenied(error) ? "denied" : "failed");
    });
  }

  private streamState(state: StreamState): void {
    if (state === "reconnecting") this.setStatus("reconnecting");
  }

  private streamFailed(failure: StreamFailure): void {
    if (failure.reason === "microphone_silent") this.fail("microphone_silent", new Error("No microphone audio"));
    else this.fail("stream_failed", new Error(failure.reason));
  }

  private transcript(event: TranscriptEvent, connection: number, current: () => boolean): void {
    const key = utteranceKey(connection, event.utteranceId);
    const text = event.text.trim();
    if (!event.isFinal || event.early) {
      if (text && !this.interrupted.has(key)) this.notePartial(key, text);
      return;
    }
    const { startedAt, partials } = this.inProgress.get(key) ?? { startedAt: this.now(), partials: [] };
    this.inProgress.delete(key);
    const fromPause = this.interrupted.delete(key) || this.options.isPaused();
    const seenKey = `${key}\n${text}`;
    if (!fromPause && !event.dropped && !event.lowConfidence && text && !this.seen.has(seenKey)) {
      this.seen.add(seenKey);
      const occurredAt = event.occurredAt ?? new Date(startedAt).toISOString();
      this.track(this.postWhenSettled({ text, utteranceId: event.utteranceId, occurredAt }, partials, current));
    }
    this.settleIfIdle();
  }

  private notePartial(key: string, text: string): void {
    const utterance = this.inProgress.get(key);
    if (!utterance) this.inProgress.set(key, { startedAt: this.now(), partials: [text] });
    else if (utterance.partials.at(-1) !== text)
      utterance.partials = [...utterance.partials, text].slice(-MAX_PARTIALS);
  }

  private track(post: Promise<void>): void {
    this.posts.add(post);
    void post.finally(() => {
      this.posts.delete(post);
      this.settleIfIdle();
    });
  }

  private async postWhenSettled(final: FinalTranscript, partials: string[], current: () => boolean): Promise<void> {
    const epoch = this.pauseEpoch;
    const stillWanted = () => current() && epoch === this.pauseEpoch && !this.options.isPaused();
    await sleep(REPLY_SETTLE_MS);
    if (!stillWanted()) return;
    if (this.textEcho.isEcho(final.text, partials)) {
      this.trace("candidate_echo_skipped", { utteranceId: final.utteranceId });
      return;
    }
    try {
      const answer = await this.postWithRetry(final, stillWanted);
      if (!answer || !current()) return;
      if (answer.saved !== true) throw new Error("Candidate reply was not saved");
      const { text, utteranceId, occurredAt } = final;
      const serverOccurredAt = typeof answer.serverOccurredAt === "string" ? answer.serverOccurredAt : undefined;
      this.options.onCandidateReply({ text, utteranceId, occurredAt, serverOccurredAt });
    } catch (error) {
      if (current()) this.fail("context_post_failed", error);
    }
  }

  /** Posts the reply, once more after 200 ms when the first try failed on the way; null when it was abandoned. */
  private async postWithRetry(final: FinalTranscript, stillWanted: () => boolean): Promise<ContextAnswer | null> {
    try {
      return await this.post(final);
    } catch (error) {
      if (!worthRetrying(error)) throw error;
    }
    await sleep(POST_RETRY_DELAY_MS);
    return stillWanted() ? this.post(final) : null;
  }

  private post({ text, utteranceId, occurredAt }: FinalTranscript): Promise<ContextAnswer> {
    const path = `/api/sessions/${encodeURIComponent(this.options.sessionId)}/context`;
    const body = { role: "candidate", source: "microphone", text, utteranceId, occurredAt };
    return withDeadline(POST_TIMEOUT_MS, "Candidate reply post timed out", async (signal) => {
      const key = await this.options.getKey();
      return this.options.client.json<ContextAnswer>(path, { method: "POST", body, key, signal });
    });
  }

  private check(): void {
    if (!candidateContextEnabled()) {
      void this.stop("off");
      return;
    }
    const paused = this.options.isPaused();
    if (paused && !this.wasPaused) this.pauseBegan();
    this.wasPaused = paused;
    if (this.status === "active" && paused) this.setStatus("paused");
    if (this.status === "paused" && !paused) this.setStatus("active");
    // Passing states are believed for 3 s only: keep the mirror fresh.
    writeCandidateStatus(this.status, this.now());
  }

  private pauseBegan(): void {
    this.pauseEpoch++;
    for (const key of this.inProgress.keys()) this.interrupted.add(key);
    this.inProgress.clear();
    this.settleIfIdle();
  }

  private fail(reason: string, error: unknown): void {
    this.trace("candidate_failed", { reason, message: error instanceof Error ? error.message : String(error) });
    void this.stop("failed");
  }

  private contextSettled(): boolean {
    return this.inProgress.size === 0 && this.posts.size === 0;
  }

  private settleIfIdle(): void {
    if (!this.contextSettled()) return;
    for (const done of [...this.contextWaiters]) done();
  }

  private setStatus(status: CandidateStatus): void {
    if (status === this.status) return;
    this.status = status;
    writeCandidateStatus(status, this.now());
    this.trace("candidate_status", { status });
    this.options.onStatus(status);
  }
}
