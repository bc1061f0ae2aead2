import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError } from "../../service";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { type NativeStreamOptions, NativeTranscriptionStream, type StreamFailure } from "../nativeStream";
import { NativeChannel, STREAM_COMMANDS } from "./nativeChannel";

const settle = () => vi.advanceTimersByTimeAsync(0);
const urlOf = (connection: number) => `ws://service.test/api/transcribe/stream?token=token-${connection}`;

function setup({ handlers = {}, ...options }: Partial<NativeStreamOptions> & { handlers?: Handlers } = {}) {
  const { transport, port } = fakeNative({ ...STREAM_COMMANDS, ...handlers });
  const native = new NativeChannel(transport, "interviewer");
  // What the page heard, in order.
  const heard: string[] = [];
  const failures: StreamFailure[] = [];
  const callbacks = { onReady: vi.fn(), onVad: vi.fn(), onError: vi.fn(), onAudioGap: vi.fn(), onQuiet: vi.fn() };
  const connect = vi.fn(async (connection: number) => urlOf(connection));
  const stream = new NativeTranscriptionStream({
    port,
    channel: "interviewer",
    source: "system",
    waitForAudio: true,
    connect,
    onTranscript: (event, connection) => heard.push(`transcript ${event.text} on ${connection}`),
    onStateChange: (state) => heard.push(`state ${state}`),
    onFailed: (failure) => {
      heard.push(`failed ${failure.reason}`);
      failures.push(failure);
    },
    ...callbacks,
    ...options,
  });
  return { transport, native, stream, connect, heard, failures, ...callbacks };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("starting", () => {
  it("starts the channel's stream, already listening to what the native side answers at once", async () => {
    const { transport, native, stream, heard } = setup({
      handlers: {
        transcription_stream_start: () => {
          native.state("connecting");
          return null;
        },
      },
    });
    await stream.start();
    expect(transport.argsOf("transcription_stream_start")).toEqual([
      { channel: "interviewer", source: "system", waitForAudio: true, run: native.run() },
    ]);
    expect(heard).toEqual(["state connecting"]);
    expect(stream.state).toBe("connecting");
  });

  it("takes no late event of the channel's earlier run for one of this run", async () => {
    const { native, stream, heard } = setup();
    await stream.start();
    const earlier = native.run();
    await stream.close();
    await stream.start();
    expect(native.run()).toBeGreaterThan(earlier);
    native.emit({ kind: "state", state: "open", run: earlier });
    native.emit({ kind: "state", state: "connecting" });
    expect(heard).toEqual(["state connecting"]);
  });

  it("starts nothing when closed before it could listen", async () => {
    const { transport, stream } = setup();
    const starting = stream.start();
    await stream.close();
    await starting;
    expect(transport.argsOf("transcription_stream_start")).toEqual([]);
  });
});

describe("preparing connections", () => {
  it("answers every request with a URL of that connection", async () => {
    const { native, stream, connect } = setup();
    await stream.start();
    native.requestConnection(1);
    native.requestConnection(3);
    await settle();
    expect(connect.mock.calls).toEqual([[1], [3]]);
    expect(native.answers()).toEqual([
      { connection: 1, url: urlOf(1) },
      { connection: 3, url: urlOf(3) },
    ]);
  });

  it.each([
    ["a failed token fetch is a drop", new Error("chat token fetch timed out"), false],
    ["an update required by the service ends the stream", new BackendHttpError(426, "Client too old"), true],
    [
      "an update required by its code ends the stream",
      new BackendHttpError(400, "Client too old", "client_update_required"),
      true,
    ],
  ])("refuses a connection it cannot prepare: %s", async (_, error, updateRequired) => {
    const { native, stream } = setup({ connect: () => Promise.reject(error) });
    await stream.start();
    native.requestConnection(2);
    await settle();
    expect(native.answers()).toEqual([{ connection: 2, refused: error.message, updateRequired }]);
  });

  it.each<[string, () => Promise<string>]>([
    ["a URL", () => Promise.resolve(urlOf(1))],
    ["a refusal", () => Promise.reject(new Error("offline"))],
  ])("gives no %s for a connection still being prepared when it closed", async (_, outcome) => {
    let finish = () => {};
    const { native, stream } = setup({
      connect: () => new Promise<void>((resolve) => (finish = resolve)).then(outcome),
    });
    await stream.start();
    native.requestConnection(1);
    await stream.close();
    finish();
    await settle();
    expect(native.answers()).toEqual([]);
  });
});

describe("what the native side reports", () => {
  it("passes the service's messages on with the number of their connection", async () => {
    const { native, stream, heard, onReady, onVad, onError } = setup();
    await stream.start();
    native.message(2, { ready: true });
    native.message(2, { text: "What is a closure?", isFinal: false, utteranceId: "u1" });
    native.message(2, { vad: "speech_end", silenceMs: 600, audioMs: 2400, utteranceId: "u1" });
    native.message(2, { error: "transcription_failed" });
    native.emit({ kind: "message", connection: 2, text: "not json" });
    expect(onReady).toHaveBeenCalledExactlyOnceWith(2);
    expect(heard).toEqual(["transcript What is a closure? on 2"]);
    expect(onVad).toHaveBeenCalledExactlyOnceWith(
      { kind: "speech_end", silenceMs: 600, audioMs: 2400, utteranceId: "u1" },
      2,
    );
    expect(onError).toHaveBeenCalledExactlyOnceWith(
      expect.objectContaining({ message: "transcription_failed", kind: "other" }),
    );
  });

  it("keeps the stream's state, telling each change once", async () => {
    const { native, stream, heard } = setup();
    await stream.start();
    for (const state of ["connecting", "open", "open", "reconnecting", "waiting_audio", "bogus"]) native.state(state);
    expect(heard).toEqual(["state connecting", "state open", "state reconnecting", "state waiting_audio"]);
    expect(stream.state).toBe("waiting_audio");
  });

  it("passes on lost audio and the quiet of the call", async () => {
    const { native, stream, onAudioGap, onQuiet } = setup();
    await stream.start();
    native.emit({ kind: "gap" });
    native.emit({ kind: "quiet", quiet: true });
    native.emit({ kind: "quiet", quiet: false });
    expect(onAudioGap).toHaveBeenCalledOnce();
    expect(onQuiet.mock.calls).toEqual([[true], [false]]);
  });

  it.each<[string, { message?: string; minVersion?: string }, StreamFailure]>([
    ["gave_up", {}, { reason: "gave_up", messageKey: "overlay.autoSuggest.streamFailed" }],
    ["audio_stalled", {}, { reason: "audio_stalled", messageKey: "overlay.autoSuggest.audioStalled" }],
    ["no_audio", {}, { reason: "no_audio", messageKey: "overlay.autoSuggest.audioStalled" }],
    [
      "update_required",
      { message: "Client too old", minVersion: "0.2.0" },
      { reason: "update_required", message: "Client too old", minVersion: "0.2.0" },
    ],
    ["stt_unavailable", { message: "stt_unavailable" }, { reason: "stt_unavailable", message: "stt_unavailable" }],
    ["microphone_silent", {}, { reason: "microphone_silent" }],
  ])("turns the failure %s into its own, after the failed state", async (reason, details, failure) => {
    const { native, stream, heard, failures } = setup();
    await stream.start();
    native.state("open");
    native.fail(reason, details);
    native.state("failed");
    expect(heard).toEqual(["state open", "state failed", `failed ${reason}`]);
    expect(failures).toEqual([failure]);
  });

  it("ignores the other channel", async () => {
    const { transport, native, stream, heard, onReady } = setup();
    await stream.start();
    const candidate = new NativeChannel(transport, "candidate");
    candidate.state("open");
    candidate.message(1, { ready: true });
    candidate.requestConnection(1);
    await settle();
    expect(heard).toEqual([]);
    expect(onReady).not.toHaveBeenCalled();
    expect(native.answers()).toEqual([]);
    expect(candidate.answers()).toEqual([]);
  });
});

describe("closing", () => {
  it.each([
    ["without the end by default", undefined, false],
    ["with the end when asked", { sendEnd: true }, true],
  ])("stops the channel %s, then ignores it", async (_, options, sendEnd) => {
    const { transport, native, stream, heard, onReady } = setup();
    await stream.start();
    native.state("open");
    await stream.close(options);
    expect(transport.argsOf("transcription_stream_stop")).toEqual([{ channel: "interviewer", sendEnd }]);
    expect(stream.state).toBe("closed");

    native.state("reconnecting");
    native.message(1, { ready: true });
    native.requestConnection(2);
    await settle();
    expect(heard).toEqual(["state open", "state closed"]);
    expect(onReady).not.toHaveBeenCalled();
    expect(native.answers()).toEqual([]);
  });
});
