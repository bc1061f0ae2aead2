// The page's end of a transcription stream that the native side runs: there the
// capture's frames go to the service's socket, with the buffering, reconnects,
// pause and audio checks that keep it going. The page prepares each connection
// (its token and URL, asked for by a "connect" event) and reads what the
// service says. Events that arrive after close are ignored, as are those of
// another channel.
import { isUpdateRequired } from "../service";
import type { EventPayload, NativePort, Unlisten } from "../shell/bridge";
import {
  type Channel,
  dispatchMessage,
  type StreamError,
  type TranscriptEvent,
  type VadEvent,
} from "./transcriptionSocket";

const STREAM_STATES = ["closed", "connecting", "open", "reconnecting", "waiting_audio", "failed"] as const;
export type StreamState = (typeof STREAM_STATES)[number];
export type StreamSource = "system" | "mic";

/**
 * Why a stream stopped for good. Failures of our own carry the i18n key of their
 * message; those the service explains carry its text.
 */
export type StreamFailure =
  | { reason: "gave_up"; messageKey: "overlay.autoSuggest.streamFailed" }
  | { reason: "audio_stalled" | "no_audio"; messageKey: "overlay.autoSuggest.audioStalled" }
  | { reason: "update_required"; message: string; minVersion?: string }
  | { reason: "stt_unavailable"; message: string }
  /** The candidate's microphone sent nothing for 8 s after the stream was first ready. */
  | { reason: "microphone_silent" };

export type NativeStreamOptions = {
  port: NativePort;
  channel: Channel;
  /** The capture that feeds the stream: the call audio or the microphone. */
  source: StreamSource;
  /** Stay closed until the capture's first frame, rather than connect at once. */
  waitForAudio: boolean;
  /**
   * The URL of connection number `connection` (a fresh token every time). A rejection is a drop,
   * or the end of the stream when the service answered that an update is required.
   */
  connect(connection: number): Promise<string>;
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
  /** The audio has had no signal for 15 s (true), or has signal again (false). */
  onQuiet?(quiet: boolean): void;
};

type StreamEvent = EventPayload<"transcription-stream">;

function failureOf({ reason, message = "", minVersion }: StreamEvent): StreamFailure {
  switch (reason) {
    case "audio_stalled":
    case "no_audio":
      return { reason, messageKey: "overlay.autoSuggest.audioStalled" };
    case "update_required":
      return { reason, message, minVersion };
    case "stt_unavailable":
      return { reason, message };
    case "microphone_silent":
      return { reason };
    default:
      // "gave_up", and any other reason the stream ended for: the connection is beyond repair.
      return { reason: "gave_up", messageKey: "overlay.autoSuggest.streamFailed" };
  }
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isStreamState = (state: unknown): state is StreamState => STREAM_STATES.includes(state as StreamState);

// Numbers the runs of every stream of the page: the native side marks each event with its run's.
let runs = 0;

export class NativeTranscriptionStream {
  private current: StreamState = "closed";
  private unlisten: Unlisten | null = null;
  // Bumped by every start and close: events and answers of an older one are dropped.
  private attachment = 0;

  constructor(private readonly options: NativeStreamOptions) {}

  get state(): StreamState {
    return this.current;
  }

  /** Starts the channel's stream afresh. */
  async start(): Promise<void> {
    const { port, channel, source, waitForAudio } = this.options;
    this.detach();
    const attachment = this.attachment;
    const current = () => attachment === this.attachment;
    const run = ++runs;
    // Listening first: the native side may answer the start with events at once.
    const unlisten = await port.listen("transcription-stream", ({ payload }) => {
      if (current() && payload.channel === channel && payload.run === run) this.receive(payload, current);
    });
    if (!current()) return unlisten();
    this.unlisten = unlisten;
    await port.invoke("transcription_stream_start", { channel, source, waitForAudio, run });
  }

  /** Closes the stream; with `sendEnd` the service first hears that the call ended. */
  async close({ sendEnd = false }: { sendEnd?: boolean } = {}): Promise<void> {
    this.detach();
    this.setState("closed");
    const { port, channel } = this.options;
    await port.invoke("transcription_stream_stop", { channel, sendEnd }).catch(() => undefined);
  }

  private detach(): void {
    this.attachment++;
    this.unlisten?.();
    this.unlisten = null;
  }

  private receive(event: StreamEvent, current: () => boolean): void {
    const { connection } = event;
    switch (event.kind) {
      case "connect":
        if (connection !== undefined) void this.answer(connection, current);
        break;
      case "state":
        if (isStreamState(event.state)) this.setState(event.state);
        break;
      case "message":
        if (connection !== undefined && event.text !== undefined) this.dispatch(event.text, connection);
        break;
      case "gap":
        this.options.onAudioGap();
        break;
      case "failed":
        // The failure's message must outlive the state change, whichever of the two came first.
        this.setState("failed");
        this.options.onFailed(failureOf(event));
        break;
      case "quiet":
        this.options.onQuiet?.(event.quiet === true);
        break;
    }
  }

  // The native side ignores an answer for a connection it has given up on; a closed stream gives none.
  private async answer(connection: number, current: () => boolean): Promise<void> {
    const { port, channel } = this.options;
    let url: string;
    try {
      url = await this.options.connect(connection);
    } catch (error) {
      if (!current()) return;
      const refusal = { channel, connection, message: messageOf(error), updateRequired: isUpdateRequired(error) };
      await port.invoke("transcription_stream_refuse", refusal).catch(() => undefined);
      return;
    }
    if (!current()) return;
    await port.invoke("transcription_stream_connect", { channel, connection, url }).catch(() => undefined);
  }

  private dispatch(text: string, connection: number): void {
    const { options } = this;
    dispatchMessage(text, {
      onReady: () => options.onReady(connection),
      onTranscript: (event) => options.onTranscript(event, connection),
      onVad: (event) => options.onVad(event, connection),
      onError: (error) => options.onError(error),
    });
  }

  private setState(state: StreamState): void {
    if (state === this.current) return;
    this.current = state;
    this.options.onStateChange(state);
  }
}
