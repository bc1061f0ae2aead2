import { describe, expect, it, vi } from "vitest";
import { dispatchMessage, type MessageHandlers, transcriptionUrl } from "../transcriptionSocket";

function handlers() {
  return { onReady: vi.fn(), onTranscript: vi.fn(), onVad: vi.fn(), onError: vi.fn() } satisfies MessageHandlers;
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

describe("dispatchMessage", () => {
  it("passes on readiness, the four voice-activity kinds and transcripts", () => {
    const heard = handlers();
    dispatchMessage('{"ready":true}', heard);
    dispatchMessage('{"vad":"speech_start","silenceMs":0,"audioMs":320,"utteranceId":"u1"}', heard);
    dispatchMessage('{"vad":"energy_spike","silenceMs":0,"audioMs":1,"utteranceId":"u1"}', heard);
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
    dispatchMessage(JSON.stringify(transcript), heard);
    expect(heard.onReady).toHaveBeenCalledOnce();
    expect(heard.onVad).toHaveBeenCalledExactlyOnceWith({
      kind: "speech_start",
      silenceMs: 0,
      audioMs: 320,
      utteranceId: "u1",
    });
    expect(heard.onTranscript).toHaveBeenCalledExactlyOnceWith(transcript);
  });

  it("ignores what it cannot read", () => {
    const heard = handlers();
    for (const text of ["not json", "[1,2]", "null", '{"something":"else"}']) dispatchMessage(text, heard);
    for (const handler of Object.values(heard)) expect(handler).not.toHaveBeenCalled();
  });

  it.each<[{ error: string; code?: string; minVersion?: string }, string]>([
    [{ error: "client too old", code: "client_update_required", minVersion: "2.0.0" }, "update_required"],
    [{ error: "client_update_required" }, "update_required"],
    [{ error: "stt_unavailable: model not loaded" }, "stt_unavailable"],
    [{ error: "audio_stalled", code: "audio_stalled" }, "audio_stalled"],
    [{ error: "no_audio", code: "no_audio" }, "no_audio"],
    [{ error: "audio_backlog", code: "audio_backlog" }, "other"],
  ])("classifies the service error %j as %s", (message, kind) => {
    const heard = handlers();
    dispatchMessage(JSON.stringify(message), heard);
    expect(heard.onError).toHaveBeenCalledExactlyOnceWith({
      message: message.error,
      kind,
      code: message.code,
      minVersion: message.minVersion,
    });
  });
});
