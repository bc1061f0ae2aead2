// The native side of one transcription channel, as the tests play it: the
// page's stream commands are answered (the fake transport records them) and the
// channel's "transcription-stream" events are sent by hand.
import { vi } from "vitest";
import type { EventPayload } from "../../shell/bridge";
import type { FakeTransport, Handlers } from "../../shell/testing/fakeTransport";
import type { Channel } from "../transcriptionSocket";

export const STREAM_COMMANDS: Handlers = {
  transcription_stream_start: () => null,
  transcription_stream_connect: () => null,
  transcription_stream_refuse: () => null,
  transcription_stream_stop: () => null,
  transcription_set_paused: () => null,
};

type StreamEvent = EventPayload<"transcription-stream">;

/** The page's answer to a connection request: the URL to open, or why it could not prepare one. */
export type ConnectionAnswer =
  { connection: number; url: string } | { connection: number; refused: string; updateRequired: boolean };

const settle = () => vi.advanceTimersByTimeAsync(0);

export class NativeChannel {
  constructor(
    private readonly transport: FakeTransport,
    readonly channel: Channel,
  ) {}

  /** An event of the channel's latest run, unless the event names another. */
  emit(event: Omit<StreamEvent, "channel" | "run"> & { run?: number }): void {
    this.transport.emit("transcription-stream", { channel: this.channel, run: this.run(), ...event });
  }

  /** The page's number for the channel's latest start. */
  run(): number {
    const starts = this.transport.calls.filter(
      ({ cmd, args }) => cmd === "transcription_stream_start" && args.channel === this.channel,
    );
    return (starts.at(-1)?.args.run as number | undefined) ?? 0;
  }

  state(state: string): void {
    this.emit({ kind: "state", state });
  }

  /** Asks the page to prepare connection number `connection`. */
  requestConnection(connection: number): void {
    this.emit({ kind: "connect", connection });
  }

  /** A JSON message of the service on connection `connection`. */
  message(connection: number, message: object): void {
    this.emit({ kind: "message", connection, text: JSON.stringify(message) });
  }

  fail(reason: string, details: { message?: string; minVersion?: string } = {}): void {
    this.emit({ kind: "failed", reason, ...details });
  }

  /** Connection `connection` as the native side brings it up: the page prepares it, it opens, the service is ready. */
  async connect(connection: number): Promise<void> {
    this.requestConnection(connection);
    await settle();
    this.state("open");
    this.message(connection, { ready: true });
    await settle();
  }

  /** The page's answers on this channel so far, in order. */
  answers(): ConnectionAnswer[] {
    return this.transport.calls.flatMap(({ cmd, args }): ConnectionAnswer[] => {
      if (args.channel !== this.channel) return [];
      const connection = args.connection as number;
      if (cmd === "transcription_stream_connect") return [{ connection, url: args.url as string }];
      if (cmd !== "transcription_stream_refuse") return [];
      return [{ connection, refused: args.message as string, updateRequired: args.updateRequired as boolean }];
    });
  }

  /** The URL the page gave for the last connection it prepared. */
  url(): URL {
    const answer = this.answers().at(-1);
    if (!answer || !("url" in answer)) throw new Error(`no URL was given on the ${this.channel} channel`);
    return new URL(answer.url);
  }

  /** The commands that started and stopped this channel, as "start" and "stop" with their arguments. */
  runs(): string[] {
    return this.transport.calls.flatMap(({ cmd, args }) => {
      if (args.channel !== this.channel) return [];
      if (cmd === "transcription_stream_start") return [`start ${args.source} waitForAudio=${args.waitForAudio}`];
      if (cmd === "transcription_stream_stop") return [`stop sendEnd=${args.sendEnd}`];
      return [];
    });
  }
}
