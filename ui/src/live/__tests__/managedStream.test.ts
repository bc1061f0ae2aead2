import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError } from "../../service";
import {
  backoffDelay,
  type Connection,
  type ManagedStreamOptions,
  ManagedTranscriptionStream,
  type StreamFailure,
  type StreamState,
} from "../managedStream";
import type { SocketHandlers, TranscriptEvent } from "../transcriptionSocket";

class FakeConnection implements Connection {
  readonly sent: number[] = [];
  ended = false;
  closed = false;

  constructor(readonly handlers: SocketHandlers) {}

  send(frame: ArrayBuffer | Uint8Array): void {
    this.sent.push(new Uint8Array(frame)[0]);
  }

  sendEnd(): void {
    this.ended = true;
  }

  close(): void {
    this.closed = true;
  }

  /** The service says something, then the socket closes. */
  errorThenClose(error: string): void {
    this.handlers.onMessage();
    this.handlers.onError({ message: error, kind: error as "audio_stalled" | "no_audio" });
    this.handlers.onClose();
  }
}

/** A frame whose first byte names it. */
const frame = (id: number) => new Uint8Array([id, 0, 0, 0]);
const settle = () => vi.advanceTimersByTimeAsync(0);

function setup(options: Partial<ManagedStreamOptions> = {}) {
  const connections: FakeConnection[] = [];
  const states: StreamState[] = [];
  const failures: StreamFailure[] = [];
  const transcripts: [string, number][] = [];
  const connect = vi.fn(
    options.connect ??
      (async (handlers: SocketHandlers) => {
        const connection = new FakeConnection(handlers);
        connections.push(connection);
        return connection;
      }),
  );
  const callbacks = {
    onReady: vi.fn(),
    onVad: vi.fn(),
    onError: vi.fn(),
    onAudioGap: vi.fn(),
  };
  const stream = new ManagedTranscriptionStream({
    source: "system",
    onTranscript: (event, connection) => transcripts.push([event.text, connection]),
    onStateChange: (state) => states.push(state),
    onFailed: (failure) => failures.push(failure),
    random: () => 0.5,
    ...callbacks,
    ...options,
    connect,
  });
  const last = () => connections[connections.length - 1];
  /** Starts and lets the first connection be created. */
  const started = async () => {
    stream.start();
    await settle();
    return last();
  };
  return { stream, connect, connections, last, started, states, failures, transcripts, ...callbacks };
}

const transcript = (text: string): TranscriptEvent => ({ text, isFinal: false, utteranceId: "u1" });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("backoffDelay", () => {
  it.each([
    [0, 200, 250, 300],
    [1, 400, 500, 600],
    [2, 800, 1000, 1200],
    [3, 1600, 2000, 2400],
    [4, 3200, 4000, 4800],
    [5, 3200, 4000, 4800],
    [9, 3200, 4000, 4800],
  ])(
    "attempt %i waits %i / %i / %i ms at the low end, middle and high end of the jitter",
    (attempt, low, mid, high) => {
      expect([0, 0.5, 1].map((random) => backoffDelay(attempt, () => random))).toEqual([low, mid, high]);
    },
  );
});

describe("ManagedTranscriptionStream", () => {
  describe("audio while connecting", () => {
    it("delivers buffered frames in order once the socket opens, then sends directly", async () => {
      const { stream, started, onAudioGap } = setup();
      stream.sendFrame(frame(1));
      const connection = await started();
      stream.sendFrame(frame(2));
      stream.sendFrame(frame(3));
      expect(connection.sent).toEqual([]);
      connection.handlers.onOpen();
      stream.sendFrame(frame(4));
      stream.sendFrame(new Uint8Array(0));
      expect(connection.sent).toEqual([2, 3, 4]);
      expect(stream.state).toBe("open");
      expect(onAudioGap).not.toHaveBeenCalled();
    });

    it("keeps only the last 5 s after 6 s of connecting and reports the gap", async () => {
      const { stream, started, onAudioGap } = setup();
      const connection = await started();
      for (let id = 0; id < 60; id++) {
        stream.sendFrame(frame(id));
        await vi.advanceTimersByTimeAsync(100);
      }
      connection.handlers.onOpen();
      expect(connection.sent).toEqual(Array.from({ length: 50 }, (_, index) => index + 10));
      expect(onAudioGap).toHaveBeenCalledOnce();
    });
  });

  describe("reconnecting", () => {
    it("reconnects after each drop with the backoff delays", async () => {
      const { stream, started, connect, last, states } = setup();
      (await started()).handlers.onClose();
      expect(stream.state).toBe("reconnecting");
      for (const delay of [250, 500, 1000]) {
        const calls = connect.mock.calls.length;
        await vi.advanceTimersByTimeAsync(delay - 1);
        expect(connect).toHaveBeenCalledTimes(calls);
        await vi.advanceTimersByTimeAsync(1);
        expect(connect).toHaveBeenCalledTimes(calls + 1);
        last().handlers.onClose();
      }
      expect(states).toEqual(["connecting", "reconnecting"]);
    });

    it.each([
      ["its first message", async (connection: FakeConnection) => connection.handlers.onMessage()],
      ["4 s open", () => vi.advanceTimersByTimeAsync(4000)],
    ])("counts a connection as stable after %s: the next drop waits the shortest delay", async (_, makeStable) => {
      const { started, connect, last } = setup();
      (await started()).handlers.onClose();
      await vi.advanceTimersByTimeAsync(250);
      last().handlers.onClose();
      await vi.advanceTimersByTimeAsync(500);
      last().handlers.onOpen();
      await makeStable(last());
      last().handlers.onClose();
      await vi.advanceTimersByTimeAsync(249);
      expect(connect).toHaveBeenCalledTimes(3);
      await vi.advanceTimersByTimeAsync(1);
      expect(connect).toHaveBeenCalledTimes(4);
    });

    it("gives up once connections have been failing for 60 s", async () => {
      const { stream, connect, failures } = setup({ connect: () => Promise.reject(new Error("offline")) });
      stream.start();
      // Drops at 0, 0.25, 0.75, 1.75, 3.75 s, then every 4 s: the one at 63.75 s is past the minute.
      await vi.advanceTimersByTimeAsync(63_749);
      expect(stream.state).toBe("reconnecting");
      await vi.advanceTimersByTimeAsync(1);
      expect(stream.state).toBe("failed");
      expect(failures).toEqual([{ reason: "gave_up", messageKey: "overlay.autoSuggest.streamFailed" }]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(connect).toHaveBeenCalledTimes(20);
    });

    it("passes each connection's number with its transcripts and ignores an older connection", async () => {
      const { started, last, transcripts } = setup();
      const first = await started();
      first.handlers.onOpen();
      first.handlers.onTranscript(transcript("one"));
      first.handlers.onClose();
      await vi.advanceTimersByTimeAsync(250);
      const second = last();
      first.handlers.onTranscript(transcript("stale"));
      first.handlers.onClose();
      second.handlers.onTranscript(transcript("two"));
      expect(transcripts).toEqual([
        ["one", 1],
        ["two", 2],
      ]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(last()).toBe(second);
    });
  });

  describe("audio problems reported by the service", () => {
    it("waits silently after a stall of the call audio and reconnects with the next frame", async () => {
      const { stream, connect, last, failures } = setup();
      stream.start();
      stream.sendFrame(frame(1));
      await settle();
      last().handlers.onOpen();
      last().errorThenClose("audio_stalled");
      expect(stream.state).toBe("waiting_audio");
      await vi.advanceTimersByTimeAsync(10_000);
      expect(connect).toHaveBeenCalledOnce();

      stream.sendFrame(frame(2));
      expect(stream.state).toBe("connecting");
      await settle();
      last().handlers.onOpen();
      expect(last().sent).toEqual([2]);
      expect(connect).toHaveBeenCalledTimes(2);
      expect(failures).toEqual([]);
    });

    it.each([
      ["no_audio before any frame", "system", false, "no_audio"],
      ["no_audio after frames", "system", true, "no_audio"],
      ["audio_stalled before any frame", "system", false, "audio_stalled"],
      ["audio_stalled of the microphone", "mic", true, "audio_stalled"],
    ] as const)("fails on %s", async (_, source, withFrames, error) => {
      const { stream, connect, last, failures } = setup({ source });
      stream.start();
      if (withFrames) stream.sendFrame(frame(1));
      await settle();
      last().handlers.onOpen();
      last().errorThenClose(error);
      expect(stream.state).toBe("failed");
      expect(failures).toEqual([{ reason: error, messageKey: "overlay.autoSuggest.audioStalled" }]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(connect).toHaveBeenCalledOnce();
    });
  });

  describe("errors", () => {
    it.each([
      [
        "the service requires an update",
        (connection: FakeConnection) =>
          connection.handlers.onError({ message: "too old", kind: "update_required", minVersion: "2.1.0" }),
        { reason: "update_required", message: "too old", minVersion: "2.1.0" },
      ],
      [
        "transcription is unavailable",
        (connection: FakeConnection) =>
          connection.handlers.onError({ message: "stt_unavailable", kind: "stt_unavailable" }),
        { reason: "stt_unavailable", message: "stt_unavailable" },
      ],
    ])("ends the stream at once when %s", async (_, report, failure) => {
      const { started, stream, connect, failures } = setup();
      const connection = await started();
      connection.handlers.onOpen();
      report(connection);
      connection.handlers.onClose();
      expect(stream.state).toBe("failed");
      expect(failures).toEqual([failure]);
      expect(connection.closed).toBe(true);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(connect).toHaveBeenCalledOnce();
    });

    it("ends the stream when opening a connection answers that an update is required", async () => {
      const { stream, connect, failures } = setup({
        connect: () => Promise.reject(new BackendHttpError(426, "update needed", "client_update_required")),
      });
      stream.start();
      await vi.advanceTimersByTimeAsync(10_000);
      expect(stream.state).toBe("failed");
      expect(failures).toEqual([{ reason: "update_required", message: "update needed" }]);
      expect(connect).toHaveBeenCalledOnce();
    });

    it("shows other errors only while the stream is open", async () => {
      const { started, onError } = setup();
      const connection = await started();
      const error = { message: "stream connection error", kind: "other" } as const;
      connection.handlers.onError(error);
      expect(onError).not.toHaveBeenCalled();
      connection.handlers.onOpen();
      connection.handlers.onError(error);
      expect(onError).toHaveBeenCalledExactlyOnceWith(error);
    });
  });

  describe("start and close", () => {
    it("starts only from closed or failed", async () => {
      const { stream, started, connect } = setup();
      await started();
      stream.start();
      expect(connect).toHaveBeenCalledOnce();
    });

    it("sends the end of session, closes the socket and ignores it afterwards", async () => {
      const { stream, started, states, onReady } = setup();
      const connection = await started();
      connection.handlers.onOpen();
      stream.close({ sendEnd: true });
      expect(connection.ended).toBe(true);
      expect(connection.closed).toBe(true);
      connection.handlers.onReady();
      connection.handlers.onClose();
      stream.sendFrame(frame(1));
      expect(onReady).not.toHaveBeenCalled();
      expect(connection.sent).toEqual([]);
      expect(states).toEqual(["connecting", "open", "closed"]);
    });

    it("closes a connection that was still being made when the stream closed", async () => {
      const made: FakeConnection[] = [];
      let finish = () => {};
      const { stream } = setup({
        connect: (handlers) =>
          new Promise((resolve) => {
            finish = () => resolve(made[made.push(new FakeConnection(handlers)) - 1]);
          }),
      });
      stream.start();
      stream.close();
      finish();
      await settle();
      expect(made[0].closed).toBe(true);
      made[0].handlers.onOpen();
      expect(stream.state).toBe("closed");
    });
  });
});
