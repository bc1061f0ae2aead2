// A transcription stream that survives drops: it reconnects with backoff,
// buffers the audio that arrives meanwhile (the last 5 s of it), waits for the
// capture when the service reports that audio stopped, and gives up after a
// minute of failing connections. Every connection has a generation number;
// callbacks of an older one are ignored, so a late message from a socket that
// was replaced can never reach the caller.
import { isUpdateRequired } from "../service";
import type {
  SocketHandlers,
  StreamError,
  TranscriptEvent,
  TranscriptionSocket,
  VadEvent,
} from "./transcriptionSocket";

export type StreamState = "closed" | "connecting" | "open" | "reconnecting" | "waiting_audio" | "failed";
export type StreamSource = "system" | "mic";

/**
 * Why a stream stopped for good. Failures of our own carry the i18n key of their
 * message; those the service explains carry its text.
 */
export type StreamFailure =
  | { reason: "gave_up"; messageKey: "overlay.autoSuggest.streamFailed" }
  | { reason: "audio_stalled" | "no_audio"; messageKey: "overlay.autoSuggest.audioStalled" }
  | { reason: "update_required"; message: string; minVersion?: string }
  | { reason: "stt_unavailable"; message: string };

export type Connection = Pick<TranscriptionSocket, "send" | "sendEnd" | "close">;

export type ManagedStreamOptions = {
  /**
   * Opens one connection (token, socket ...), called for every attempt with the
   * handlers to pass to the socket and the connection's number. The connection
   * must be returned before it can open, as a freshly created WebSocket is.
   * A rejection is a drop unless `isTerminal` turns it into a failure.
   */
  connect(handlers: SocketHandlers, connection: number): Promise<Connection>;
  source: StreamSource;
  /** The connection numbers given here grow with every socket: they make utterance ids unique across reconnects. */
  onReady(connection: number): void;
  onTranscript(event: TranscriptEvent, connection: number): void;
  onVad(event: VadEvent, connection: number): void;
  /** Errors that neither end nor drop the stream, reported only while it is open. */
  onError(error: StreamError): void;
  onStateChange(state: StreamState): void;
  /** Audio was lost while connecting: the buffer kept only its last 5 s. */
  onAudioGap(): void;
  onFailed(failure: StreamFailure): void;
  /** Defaults to: an update-required answer from the service is terminal. */
  isTerminal?: (error: unknown) => StreamFailure | null;
  random?: () => number;
};

const BACKOFF_MS = [250, 500, 1000, 2000, 4000];
const BACKOFF_JITTER = 0.2;
const STABLE_AFTER_OPEN_MS = 4000;
const BUFFER_KEEP_MS = 5000;
const GIVE_UP_AFTER_MS = 60_000;

/** The wait before reconnect number `attempt` (from 0): 250 ms doubling to 4 s, varied by ±20 %. */
export function backoffDelay(attempt: number, random: () => number = Math.random): number {
  const base = BACKOFF_MS[Math.min(attempt, BACKOFF_MS.length - 1)];
  const jitter = base * BACKOFF_JITTER * (2 * random() - 1);
  return Math.max(0, Math.round(base + jitter));
}

function updateRequiredFailure(error: unknown): StreamFailure | null {
  return isUpdateRequired(error) ? { reason: "update_required", message: (error as Error).message } : null;
}

function serverFailure(error: StreamError): StreamFailure | null {
  if (error.kind === "update_required") {
    return { reason: "update_required", message: error.message, minVersion: error.minVersion };
  }
  if (error.kind === "stt_unavailable") return { reason: "stt_unavailable", message: error.message };
  return null;
}

type BufferedFrame = { frame: Uint8Array; at: number };
type AudioProblem = "audio_stalled" | "no_audio";

export class ManagedTranscriptionStream {
  private current: StreamState = "closed";
  private generation = 0;
  private connection: Connection | null = null;
  private buffer: BufferedFrame[] = [];
  private audioLost = false;
  private framesReceived = false;
  private audioProblem: AudioProblem | null = null;
  private attempt = 0;
  private failingSince: number | null = null;
  private stableTimer: ReturnType<typeof setTimeout> | undefined;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly options: ManagedStreamOptions) {}

  get state(): StreamState {
    return this.current;
  }

  start(): void {
    if (this.current !== "closed" && this.current !== "failed") return;
    this.attempt = 0;
    this.failingSince = null;
    this.framesReceived = false;
    this.setState("connecting");
    void this.connect();
  }

  sendFrame(frame: Uint8Array): void {
    if (frame.byteLength === 0 || this.current === "closed" || this.current === "failed") return;
    this.framesReceived = true;
    if (this.current === "open") {
      this.connection?.send(frame);
      return;
    }
    this.bufferFrame(frame);
    // The capture is back after a stall: this frame is the first one the new connection sends.
    if (this.current === "waiting_audio") {
      this.setState("connecting");
      void this.connect();
    }
  }

  close({ sendEnd = false }: { sendEnd?: boolean } = {}): void {
    if (sendEnd) this.connection?.sendEnd();
    this.teardown();
    this.setState("closed");
  }

  private async connect(): Promise<void> {
    const generation = ++this.generation;
    this.audioProblem = null;
    const ifCurrent =
      <A extends unknown[]>(handler: (...args: A) => void) =>
      (...args: A) => {
        if (generation === this.generation) handler(...args);
      };
    const handlers: SocketHandlers = {
      onOpen: ifCurrent(() => this.opened()),
      onMessage: ifCurrent(() => this.markStable()),
      onReady: ifCurrent(() => this.options.onReady(generation)),
      onTranscript: ifCurrent((event: TranscriptEvent) => this.options.onTranscript(event, generation)),
      onVad: ifCurrent((event: VadEvent) => this.options.onVad(event, generation)),
      onError: ifCurrent((error: StreamError) => this.errored(error)),
      onClose: ifCurrent(() => this.dropped()),
    };
    try {
      const connection = await this.options.connect(handlers, generation);
      if (generation === this.generation) this.connection = connection;
      else connection.close();
    } catch (error) {
      if (generation !== this.generation) return;
      const failure = (this.options.isTerminal ?? updateRequiredFailure)(error);
      if (failure) this.fail(failure);
      else this.dropped();
    }
  }

  private opened(): void {
    this.setState("open");
    this.stableTimer = setTimeout(() => this.markStable(), STABLE_AFTER_OPEN_MS);
    this.dropStaleFrames();
    for (const { frame } of this.buffer) this.connection?.send(frame);
    this.buffer = [];
    if (this.audioLost) {
      this.audioLost = false;
      this.options.onAudioGap();
    }
  }

  private markStable(): void {
    clearTimeout(this.stableTimer);
    this.attempt = 0;
    this.failingSince = null;
  }

  private errored(error: StreamError): void {
    const failure = serverFailure(error);
    if (failure) this.fail(failure);
    else if (error.kind === "audio_stalled" || error.kind === "no_audio") this.audioProblem = error.kind;
    else if (this.current === "open") this.options.onError(error);
  }

  private dropped(): void {
    this.connection = null;
    clearTimeout(this.stableTimer);
    if (this.audioProblem) this.audioStopped(this.audioProblem);
    else this.reconnectOrGiveUp();
  }

  private audioStopped(problem: AudioProblem): void {
    // A stalled capture may come back (a device switch, a sleeping machine): wait for its next frame.
    if (problem === "audio_stalled" && this.options.source === "system" && this.framesReceived) {
      this.setState("waiting_audio");
    } else {
      this.fail({ reason: problem, messageKey: "overlay.autoSuggest.audioStalled" });
    }
  }

  private reconnectOrGiveUp(): void {
    const now = Date.now();
    this.failingSince ??= now;
    if (now - this.failingSince >= GIVE_UP_AFTER_MS) {
      this.fail({ reason: "gave_up", messageKey: "overlay.autoSuggest.streamFailed" });
      return;
    }
    this.setState("reconnecting");
    const delay = backoffDelay(this.attempt++, this.options.random);
    this.reconnectTimer = setTimeout(() => void this.connect(), delay);
  }

  private fail(failure: StreamFailure): void {
    this.teardown();
    this.setState("failed");
    this.options.onFailed(failure);
  }

  private teardown(): void {
    this.generation++;
    clearTimeout(this.stableTimer);
    clearTimeout(this.reconnectTimer);
    this.connection?.close();
    this.connection = null;
    this.buffer = [];
    this.audioLost = false;
  }

  private bufferFrame(frame: Uint8Array): void {
    this.buffer.push({ frame, at: Date.now() });
    this.dropStaleFrames();
  }

  private dropStaleFrames(): void {
    const oldest = Date.now() - BUFFER_KEEP_MS;
    const kept = this.buffer.findIndex(({ at }) => at >= oldest);
    const stale = kept === -1 ? this.buffer.length : kept;
    if (stale === 0) return;
    this.buffer.splice(0, stale);
    this.audioLost = true;
  }

  private setState(state: StreamState): void {
    if (state === this.current) return;
    this.current = state;
    this.options.onStateChange(state);
  }
}
