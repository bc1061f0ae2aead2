import { describe, expect, it, vi } from "vitest";
import {
  type SocketHandlers,
  TranscriptionSocket,
  type TranscriptionSocketOptions,
  transcriptionUrl,
} from "../transcriptionSocket";
import { FakeSocket } from "./fakeSocket";

function connect(options: Partial<TranscriptionSocketOptions> = {}) {
  let fake: FakeSocket | undefined;
  const handlers = {
    onOpen: vi.fn(),
    onMessage: vi.fn(),
    onReady: vi.fn(),
    onTranscript: vi.fn(),
    onVad: vi.fn(),
    onError: vi.fn(),
    onClose: vi.fn(),
  } satisfies SocketHandlers;
  const socket = new TranscriptionSocket(
    {
      baseUrl: "https://service.test",
      channel: "interviewer",
      token: "tok",
      lang: "auto",
      createSocket: (url) => (fake = new FakeSocket(url)),
      ...options,
    },
    handlers,
  );
  return { socket, fake: fake!, handlers };
}

describe("transcriptionUrl", () => {
  it.each([
    [
      "the interviewer channel asks for early finals; auto sends no lang",
      "https://service.test",
      { channel: "interviewer", token: "tok", lang: "auto" },
      "wss://service.test/api/transcribe/stream?channel=interviewer&token=tok&earlyFinal=1",
    ],
    [
      "a chosen language and the session are sent",
      "http://localhost:8080/",
      { channel: "interviewer", token: "tok", lang: "ru", sessionId: "s1" },
      "ws://localhost:8080/api/transcribe/stream?channel=interviewer&token=tok&lang=ru&sessionId=s1&earlyFinal=1",
    ],
    [
      "the candidate channel has no early finals; trailing slashes go",
      "https://service.test/api/v2//",
      { channel: "candidate", token: "a b&c", lang: "en", sessionId: "s1" },
      "wss://service.test/api/v2/api/transcribe/stream?channel=candidate&token=a+b%26c&lang=en&sessionId=s1",
    ],
  ] as const)("%s", (_, base, query, url) => {
    expect(transcriptionUrl(base, query)).toBe(url);
  });

  it("refuses a candidate channel outside a session", () => {
    expect(() => transcriptionUrl("https://service.test", { channel: "candidate", token: "t", lang: "en" })).toThrow(
      "Candidate channel requires a session",
    );
  });
});

describe("TranscriptionSocket", () => {
  it("opens the socket on the stream URL and receives binary as array buffers", () => {
    const { fake, handlers } = connect({ lang: "en" });
    expect(fake.url).toBe(
      "wss://service.test/api/transcribe/stream?channel=interviewer&token=tok&lang=en&earlyFinal=1",
    );
    expect(fake.binaryType).toBe("arraybuffer");
    fake.open();
    expect(handlers.onOpen).toHaveBeenCalledOnce();
  });

  it("sends non-empty frames only once open, unchanged", () => {
    const { socket, fake } = connect();
    const frame = new Uint8Array([1, 2, 3, 4]);
    socket.send(frame);
    fake.open();
    socket.send(new Uint8Array(0));
    socket.send(frame);
    expect(fake.sent).toEqual([frame]);
  });

  it.each([
    ["interviewer", false, []],
    ["interviewer", true, ['{"type":"end","sessionEnded":true}']],
    ["candidate", true, []],
  ] as const)("end of session on the %s channel, open: %s", (channel, open, sent) => {
    const { socket, fake } = connect({ channel, sessionId: "s1" });
    if (open) fake.open();
    socket.sendEnd();
    expect(fake.sent).toEqual(sent);
  });

  it("passes on readiness, the four voice-activity kinds and transcripts", () => {
    const { fake, handlers } = connect();
    fake.receive('{"ready":true}');
    fake.receive('{"vad":"speech_start","silenceMs":0,"audioMs":320,"utteranceId":"u1"}');
    fake.receive('{"vad":"energy_spike","silenceMs":0,"audioMs":1,"utteranceId":"u1"}');
    const transcript = {
      text: "Hello there",
      isFinal: true,
      occurredAt: "2024-05-01T10:00:00Z",
      utteranceId: "u1",
      early: false,
      decodeMs: 42,
      lowConfidence: true,
      dropped: false,
    };
    fake.receive(JSON.stringify(transcript));
    expect(handlers.onReady).toHaveBeenCalledOnce();
    expect(handlers.onVad).toHaveBeenCalledExactlyOnceWith({
      kind: "speech_start",
      silenceMs: 0,
      audioMs: 320,
      utteranceId: "u1",
    });
    expect(handlers.onTranscript).toHaveBeenCalledExactlyOnceWith(transcript);
  });

  it("ignores what it cannot read, yet counts it as a message", () => {
    const { fake, handlers } = connect();
    for (const data of ["not json", "[1,2]", "null", '{"something":"else"}', new ArrayBuffer(4)]) fake.receive(data);
    expect(handlers.onMessage).toHaveBeenCalledTimes(5);
    for (const handler of [handlers.onReady, handlers.onVad, handlers.onTranscript, handlers.onError]) {
      expect(handler).not.toHaveBeenCalled();
    }
  });

  it.each<[{ error: string; code?: string; minVersion?: string }, string]>([
    [{ error: "client too old", code: "client_update_required", minVersion: "2.0.0" }, "update_required"],
    [{ error: "client_update_required" }, "update_required"],
    [{ error: "stt_unavailable: model not loaded" }, "stt_unavailable"],
    [{ error: "audio_stalled", code: "audio_stalled" }, "audio_stalled"],
    [{ error: "no_audio", code: "no_audio" }, "no_audio"],
    [{ error: "audio_backlog", code: "audio_backlog" }, "other"],
  ])("classifies the service error %j as %s", (message, kind) => {
    const { fake, handlers } = connect();
    fake.receive(JSON.stringify(message));
    expect(handlers.onError).toHaveBeenCalledExactlyOnceWith({
      message: message.error,
      kind,
      code: message.code,
      minVersion: message.minVersion,
    });
  });

  it("reports a socket error as a connection error and a close as a close", () => {
    const { fake, handlers } = connect();
    fake.onerror?.(new Event("error"));
    fake.onclose?.(new CloseEvent("close"));
    expect(handlers.onError).toHaveBeenCalledExactlyOnceWith({ message: "stream connection error", kind: "other" });
    expect(handlers.onClose).toHaveBeenCalledOnce();
  });

  it("reports nothing after it was closed by its owner", () => {
    const { socket, fake, handlers } = connect();
    socket.close();
    expect(fake.closed).toBe(true);
    fake.receive('{"ready":true}');
    fake.onclose?.(new CloseEvent("close"));
    expect(handlers.onReady).not.toHaveBeenCalled();
    expect(handlers.onClose).not.toHaveBeenCalled();
  });
});
