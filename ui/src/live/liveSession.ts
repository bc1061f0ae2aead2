// One call the program listens to: the native side streams the capture to the
// service's transcription endpoint (connecting on the first frame, with a
// service session made for the first connection), the transcripts go through
// the utterance tracker, and every failure ends up in the flags the panel
// shows. Plain TypeScript; the hook useLiveTranscription only mirrors its state
// into React.
import { BackendHttpError, sameAccount, type ServiceClient, type TokenRefresher } from "../service";
import type { NativePort } from "../shell/bridge";
import { generationIsCurrent, readSecureStorage } from "../shell/secureStorage";
import { randomUuid } from "../shell/uuid";
import { CandidateChannel, type CandidateReply } from "./candidateChannel";
import { type CandidateStatus, candidateContextEnabled } from "./candidateStatus";
import { forgetCurrentSession, extendCurrentSession, rememberCurrentSession } from "./currentSession";
import { withDeadline } from "./deadline";
import { MicrophoneSource } from "./microphoneSource";
import { MicVadDetector, micVadDetectionEnabled } from "./micVadDetector";
import { NativeTranscriptionStream, type StreamFailure, type StreamState } from "./nativeStream";
import { prepareSessionEnd, type SessionEndTask } from "./sessionEnd";
import { type CaptureError, type CaptureErrorReason, SystemAudioCapture } from "./systemAudioCapture";
import {
  fetchTranscriptionToken,
  readTranscriptionLanguage,
  type TranscriptEvent,
  transcriptionUrl,
  type VadEvent,
} from "./transcriptionSocket";
import { type FinalInfo, UtteranceTracker, utteranceKey } from "./utteranceTracker";

export type ConversationMode = "coding" | "behavioral" | "general" | "sales" | "meeting";
export type LiveSource = "system" | "mic";

/** The open call's service session and the key it was opened with (answers and screen tasks attach to it). */
export type SessionBinding = { sessionId: string; key: string };

export type LiveState = {
  partial: string;
  listening: boolean;
  connecting: boolean;
  reconnecting: boolean;
  awaitingAudio: boolean;
  audioGap: boolean;
  quiet: boolean;
  stalled: boolean;
  noAudioFrames: boolean;
  streamFailed: boolean;
  failureReason: StreamFailure["reason"] | null;
  captureErrorReason: CaptureErrorReason | null;
  error: string | null;
  binding: SessionBinding | null;
  candidateStatus: CandidateStatus;
};

export type LiveCallbacks = {
  onFinal?(text: string, info: FinalInfo): void;
  onFinalRevision?(text: string, key: string, lowConfidence: boolean): void;
  onSpeculationPartial?(text: string, key: string): void;
  onHardEnd?(): void;
  onVad?(event: VadEvent): void;
  onCandidateReply?(reply: CandidateReply): void;
  onSessionInvalidated?(): void;
};

export type LiveSessionOptions = {
  port: NativePort;
  client: ServiceClient;
  refresher: TokenRefresher;
  /** Texts of the dictionary, for the messages the panel shows. */
  translate: (key: string) => string;
  source: () => LiveSource;
  mode: () => ConversationMode;
  paused: () => boolean;
  callbacks: () => LiveCallbacks;
};

export const INITIAL_LIVE_STATE: LiveState = {
  partial: "",
  listening: false,
  connecting: false,
  reconnecting: false,
  awaitingAudio: false,
  audioGap: false,
  quiet: false,
  stalled: false,
  noAudioFrames: false,
  streamFailed: false,
  failureReason: null,
  captureErrorReason: null,
  error: null,
  binding: null,
  candidateStatus: "idle",
};

const AUDIO_GAP_SHOWN_MS = 3000;
const CANDIDATE_MODES: readonly ConversationMode[] = ["general", "behavioral", "coding"];
const SIGN_IN_REQUIRED = "account.signIn.required";

/** Everything of one started call; a new start makes a new one. */
type Call = {
  generation: number;
  key: string;
  storageGeneration: number | null;
  sessionId: string | null;
  stream: NativeTranscriptionStream;
  tracker: UtteranceTracker;
  capture: { start(): Promise<void>; stop(): void | Promise<void> };
  candidate: CandidateChannel | null;
  candidateRetired: boolean;
  micVad: MicVadDetector | null;
  /** The stream has left "closed": the capture delivered audio. */
  framesSeen: boolean;
  /** The error shown came from the open stream, which may recover from it. */
  streamErrorShown: boolean;
};

export class LiveSession {
  private state: LiveState = INITIAL_LIVE_STATE;
  private readonly listeners = new Set<() => void>();
  private call: Call | null = null;
  private starting = false;
  private generation = 0;
  private gapTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly options: LiveSessionOptions) {}

  getState = (): LiveState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async start(): Promise<void> {
    if (this.starting || this.call) return;
    this.starting = true;
    const generation = ++this.generation;
    this.set({ ...INITIAL_LIVE_STATE, awaitingAudio: true });
    try {
      await this.begin(generation);
    } finally {
      this.starting = false;
    }
  }

  /** The user ends listening: the streams close (the service hears the end), the call's record goes. */
  async stop(): Promise<void> {
    // A start still on its way has already begun the meeting: it must end with this stop too.
    const meetingBegun = this.call !== null || this.starting;
    this.generation++;
    this.starting = false;
    const call = this.call;
    this.call = null;
    clearTimeout(this.gapTimer);
    if (call) {
      await call.candidate?.stop();
      await call.stream.close({ sendEnd: true });
      await call.capture.stop();
      await call.micVad?.stop();
      call.tracker.reset();
      forgetCurrentSession();
    }
    if (meetingBegun) await this.options.port.invoke("meeting_end").catch(() => undefined);
    this.set(INITIAL_LIVE_STATE);
  }

  /** The task that ends the service session of this call, or null when none was opened. */
  prepareSessionEnd(): SessionEndTask | null {
    const call = this.call;
    if (!call?.sessionId) return null;
    const { port } = this.options;
    return prepareSessionEnd({
      client: this.options.client,
      sessionId: call.sessionId,
      key: call.key,
      readKey: async () => (await readSecureStorage(port)).license_key,
      stillCurrent: () => generationIsCurrent(port, call.storageGeneration),
    });
  }

  waitForCandidateContext(): Promise<void> {
    return this.call?.candidate?.waitForCandidateContext() ?? Promise.resolve();
  }

  /** Pausing makes the native side send silence instead of the capture, and start a fresh quiet clock. */
  pauseChanged(): void {
    if (this.call) this.sendPause();
  }

  /** The channel does not come back in this call once the mode changed under it. */
  modeChanged(): void {
    const call = this.call;
    if (!call?.candidate) return;
    call.candidateRetired = true;
    void call.candidate.modeChanged();
  }

  /** Another window signed in or out: a call of another account cannot go on. */
  async licenseChanged(): Promise<void> {
    const call = this.call;
    if (!call) return;
    const stored = await readSecureStorage(this.options.port).catch(() => null);
    if (call !== this.call || sameAccount(call.key, stored?.license_key)) return;
    await this.endForSignIn();
  }

  private async begin(generation: number): Promise<void> {
    const { port, translate } = this.options;
    try {
      await port.invoke("meeting_begin");
    } catch (error) {
      if (String(error).includes("update_applying")) {
        this.set({ awaitingAudio: false, error: translate("common.updater.applyingBlocksMeeting") });
        return;
      }
    }
    const stored = await readSecureStorage(port).catch(() => null);
    if (generation !== this.generation) return;
    if (!stored?.license_key) {
      this.set({ awaitingAudio: false, error: translate(SIGN_IN_REQUIRED) });
      await port.invoke("meeting_end").catch(() => undefined);
      return;
    }
    const call = this.createCall(generation, stored.license_key, stored.generation);
    this.call = call;
    try {
      this.sendPause();
      // The stream is waiting before the capture starts, so that it gets the first frame.
      await call.stream.start();
      if (call === this.call) await call.capture.start();
      if (call === this.call) await call.micVad?.start();
    } catch (error) {
      if (call === this.call) this.captureFailed({ reason: "failed", message: messageOf(error) });
    }
  }

  private createCall(generation: number, key: string, storageGeneration: number | null): Call {
    const current = () => this.call?.generation === generation;
    const guard =
      <A extends unknown[]>(handler: (call: Call, ...args: A) => void) =>
      (...args: A) => {
        if (current() && this.call) handler(this.call, ...args);
      };
    const tracker = new UtteranceTracker({
      onPartial: guard((call, text, key) => {
        this.set({ partial: text });
        call.candidate?.noteInterviewerText(text, key);
      }),
      onSpeculationPartial: (text, key) => current() && this.callbacks().onSpeculationPartial?.(text, key),
      onFinal: guard((call, text, info) => this.final(call, text, info)),
      onFinalRevision: (text, key, low) => current() && this.callbacks().onFinalRevision?.(text, key, low),
      onDuplicateFinal: () => current() && extendCurrentSession(),
      onHardEnd: () => current() && this.callbacks().onHardEnd?.(),
      onResume: () => undefined,
      trace: (name, payload) => this.trace(name, payload),
    });
    const source = this.options.source();
    const stream = new NativeTranscriptionStream({
      port: this.options.port,
      channel: "interviewer",
      source,
      waitForAudio: true,
      connect: () => this.connect(generation),
      onReady: guard((call) => this.ready(call)),
      onTranscript: guard((call, event: TranscriptEvent, connection: number) => {
        this.clearRecoveredError(call);
        call.tracker.transcript(event, utteranceKey(connection, event.utteranceId));
      }),
      onVad: guard((call, event: VadEvent) => {
        call.tracker.vad(event);
        this.callbacks().onVad?.(event);
      }),
      onError: guard((call, error) => {
        call.streamErrorShown = true;
        this.set({ error: error.message });
      }),
      onStateChange: guard((call, state: StreamState) => this.streamState(call, state)),
      onAudioGap: guard(() => this.showAudioGap()),
      onFailed: guard((call, failure: StreamFailure) => this.streamFailed(call, failure)),
      onQuiet: guard((_, quiet: boolean) => this.set({ quiet })),
    });
    const onCaptureError = guard((_, error: CaptureError) => this.captureFailed(error));
    const capture =
      source === "mic"
        ? new MicrophoneSource(this.options.port, { onError: (error) => onCaptureError(asCaptureError(error)) })
        : new SystemAudioCapture(this.options.port, onCaptureError);
    return {
      generation,
      key,
      storageGeneration,
      sessionId: null,
      stream,
      tracker,
      capture,
      candidate: null,
      candidateRetired: false,
      // Measures, without changing anything, whether hints come before the user answers.
      micVad:
        source === "system" && micVadDetectionEnabled() && !candidateContextEnabled()
          ? new MicVadDetector({ port: this.options.port })
          : null,
      framesSeen: false,
      streamErrorShown: false,
    };
  }

  private sendPause(): void {
    void this.options.port.invoke("transcription_set_paused", { paused: this.options.paused() }).catch(() => undefined);
  }

  // Every connection re-checks the account and gets a fresh token.
  private async connect(generation: number): Promise<string> {
    const call = this.call;
    if (!call || call.generation !== generation) throw new Error("The call has ended");
    const stored = await readSecureStorage(this.options.port).catch(() => null);
    if (!stored?.license_key || !sameAccount(call.key, stored.license_key)) {
      void this.endForSignIn();
      throw new Error(this.options.translate(SIGN_IN_REQUIRED));
    }
    const { client } = this.options;
    call.key = stored.license_key;
    const sessionId = call.sessionId ?? (await this.createServiceSession(call));
    call.sessionId = sessionId;
    const token = await fetchTranscriptionToken(client, call.key, sessionId, "interviewer");
    return transcriptionUrl(client.baseUrl, {
      channel: "interviewer",
      token,
      lang: readTranscriptionLanguage(),
      sessionId,
    });
  }

  // Made once per call, on its first connection. A key refreshed after a 401 is the call's from then on:
  // the service has just refused the old one.
  private createServiceSession(call: Call): Promise<string> {
    const { client, refresher } = this.options;
    return refresher.runWithRetry(call.key, async (key) => {
      const session = await client.json<{ id: string }>("/api/sessions", {
        method: "POST",
        body: { mode: this.options.mode() },
        key,
      });
      call.key = key;
      return session.id;
    });
  }

  private ready(call: Call): void {
    if (!call.sessionId) return;
    rememberCurrentSession(call.sessionId);
    this.set({ binding: { sessionId: call.sessionId, key: call.key } });
    this.startCandidate(call, call.sessionId);
  }

  // One channel per call, started on every ready: what it learnt of the call (its echo texts) survives reconnects.
  private startCandidate(call: Call, sessionId: string): void {
    if (call.candidateRetired || this.options.source() !== "system") return;
    if (!candidateContextEnabled() || !CANDIDATE_MODES.includes(this.options.mode())) return;
    const current = () => call === this.call;
    call.candidate ??= new CandidateChannel({
      port: this.options.port,
      client: this.options.client,
      getKey: async () => (await readSecureStorage(this.options.port).catch(() => null))?.license_key ?? null,
      sessionId,
      lang: readTranscriptionLanguage(),
      isPaused: this.options.paused,
      onStatus: (status) => current() && this.set({ candidateStatus: status }),
      onCandidateReply: (reply) => current() && this.callbacks().onCandidateReply?.(reply),
      trace: (event, payload) => this.trace(event, payload),
    });
    call.candidate.start();
  }

  // The candidate channel lives only inside an open interviewer stream.
  private streamState(call: Call, state: StreamState): void {
    if (state !== "closed") call.framesSeen = true;
    if (state !== "open") void call.candidate?.stop();
    call.streamErrorShown = false;
    this.set({
      listening: state === "open",
      connecting: state === "connecting",
      reconnecting: state === "reconnecting",
      awaitingAudio: state === "waiting_audio",
      // The stream's own errors are shown only while it is open; a failure sets its message after this.
      error: null,
    });
  }

  // Transcripts arriving again after an error of the service: the stream got over it.
  private clearRecoveredError(call: Call): void {
    if (!call.streamErrorShown) return;
    call.streamErrorShown = false;
    this.set({ error: null });
  }

  private final(call: Call, text: string, info: FinalInfo): void {
    extendCurrentSession();
    call.candidate?.noteInterviewerText(text, info.key);
    this.set({ partial: "" });
    this.callbacks().onFinal?.(text, info);
  }

  private showAudioGap(): void {
    clearTimeout(this.gapTimer);
    this.set({ audioGap: true });
    this.gapTimer = setTimeout(() => this.set({ audioGap: false }), AUDIO_GAP_SHOWN_MS);
  }

  // Failures of the service carry its own text; the others have their flag and its dictionary hint.
  private streamFailed(call: Call, failure: StreamFailure): void {
    const audio = failure.reason === "audio_stalled" || failure.reason === "no_audio";
    this.set({
      listening: false,
      failureReason: failure.reason,
      error: "message" in failure ? failure.message : null,
      streamFailed: failure.reason === "gave_up",
      stalled: audio && call.framesSeen,
      noAudioFrames: audio && !call.framesSeen,
    });
    this.report(call, "stream", failure.reason);
  }

  private captureFailed(error: CaptureError): void {
    const call = this.call;
    this.set({
      captureErrorReason: error.reason,
      error: error.message,
      noAudioFrames: !call?.framesSeen,
      streamFailed: Boolean(call?.framesSeen),
    });
    if (call) this.report(call, "capture", error.reason);
    void this.stopKeepingFlags();
  }

  private async endForSignIn(): Promise<void> {
    const message = this.options.translate(SIGN_IN_REQUIRED);
    await this.stop();
    this.set({ error: message });
    this.callbacks().onSessionInvalidated?.();
  }

  // Stops the call but leaves the failure on display.
  private async stopKeepingFlags(): Promise<void> {
    const shown = this.state;
    await this.stop();
    this.set({
      error: shown.error,
      captureErrorReason: shown.captureErrorReason,
      noAudioFrames: shown.noAudioFrames,
      streamFailed: shown.streamFailed,
    });
  }

  // A call observation for the service (when a session exists) and an analytics event; failures ignored.
  private report(call: Call, stage: "stream" | "capture", code: string): void {
    void this.options.port
      .invoke("plugin:analytics|capture", { event: "live_session_failed", properties: { stage, code } })
      .catch(() => undefined);
    if (!call.sessionId) return;
    const path = `/api/sessions/${encodeURIComponent(call.sessionId)}/observations`;
    const body = { kind: "error", stage, code, event_id: randomUuid() };
    void withDeadline(8000, "observation timed out", (signal) =>
      this.options.client.json(path, { method: "POST", body, key: call.key, signal }),
    ).catch(() => undefined);
  }

  private trace(event: string, payload: unknown): void {
    void this.options.port.invoke("qa_trace", { event, payload }).catch(() => undefined);
  }

  private callbacks(): LiveCallbacks {
    return this.options.callbacks();
  }

  private set(change: Partial<LiveState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}

function messageOf(error: unknown): string {
  if (error instanceof BackendHttpError || error instanceof Error) return error.message;
  return String(error);
}

function asCaptureError(error: unknown): CaptureError {
  return { reason: "device", message: messageOf(error) };
}
