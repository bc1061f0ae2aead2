import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeNative } from "../../shell/testing/fakeTransport";
import {
  MIC_VAD_MODE_KEY,
  MicVadDetector,
  micVadDetectionEnabled,
  SpeechProbability,
  SpeechSegmenter,
} from "../micVadDetector";
import { base64Of, noise, SAMPLE_RATE, voice } from "./signals";

const CHUNK = 320;

function probabilities(samples: Float32Array): number[] {
  const estimate = new SpeechProbability();
  const result: number[] = [];
  for (let at = 0; at + CHUNK <= samples.length; at += CHUNK)
    result.push(estimate.next(samples.subarray(at, at + CHUNK)));
  return result;
}

function joined(...parts: Float32Array[]): Float32Array {
  const result = new Float32Array(parts.reduce((length, part) => length + part.length, 0));
  let at = 0;
  for (const part of parts) {
    result.set(part, at);
    at += part.length;
  }
  return result;
}

const room = (seconds: number, seed = 1) => noise(seconds, 0.001, seed);
const speech = (seconds: number, seed = 1) => voice(seconds, { pitchHz: 125, syllableMs: 220, seed });

describe("the speech probability of a chunk", () => {
  const quietRoomThen = (sound: Float32Array) => probabilities(joined(room(0.5), sound)).slice(25);
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

  it("is high for a voice over a quiet room and low for the room", () => {
    expect(median(quietRoomThen(speech(1)))).toBeGreaterThan(0.9);
    expect(Math.max(...probabilities(room(0.5)))).toBeLessThan(0.35);
  });

  it("stays at 0.45 or below for loud noise without a pitch", () => {
    expect(median(quietRoomThen(noise(1, 0.3, 5)))).toBeLessThanOrEqual(0.45);
  });

  it("stays low below the absolute floor of -75 dB, however quiet the room", () => {
    const whisperOfAVoice = voice(1, { pitchHz: 125, syllableMs: 220, seed: 1, amplitude: 0.0002 });
    expect(Math.max(...probabilities(joined(new Float32Array(8000), whisperOfAVoice)))).toBeLessThan(0.35);
  });
});

describe("speech segments", () => {
  const run = (endHoldMs: number, sequence: number[]) => {
    const segmenter = new SpeechSegmenter(endHoldMs);
    return sequence.flatMap((probability, chunk) => segmenter.next(probability).map((event) => `${chunk}:${event}`));
  };
  const repeat = (probability: number, chunks: number) => Array<number>(chunks).fill(probability);

  it.each([
    ["start after 4 of the last 5 chunks at 0.65", [0.66, 0.1, 0.66, 0.66, 0.66], ["4:speech_start"]],
    ["no start with 3 of 5", [0.66, 0.1, 0.66, 0.1, 0.66, 0.1], []],
    ["a pre-hold after 2 chunks at 0.7", [0.7, 0.1, 0.7, 0.7], ["3:prehold_start"]],
    [
      "the pre-hold released 200 ms after the last positive chunk",
      [0.9, 0.9, ...repeat(0.5, 9), 0.9, ...repeat(0.5, 10)],
      ["1:prehold_start", "21:prehold_release"],
    ],
  ])("%s", (_, sequence, events) => {
    expect(run(600, sequence)).toEqual(events);
  });

  it.each([
    [600, 30],
    [300, 15],
  ])("ends after %i ms below 0.35, any chunk above restarting the wait", (endHoldMs, chunks) => {
    const events = run(endHoldMs, [
      ...repeat(0.5, 1),
      ...repeat(0.66, 4),
      ...repeat(0.2, chunks - 1),
      0.4,
      ...repeat(0.2, chunks),
    ]);
    expect(events.filter((event) => event.includes("speech"))).toEqual([
      "4:speech_start",
      `${4 + 2 * chunks}:speech_end`,
    ]);
  });
});

describe("the diagnostic microphone detector", () => {
  const FRAME = 1024;
  const FRAME_MS = (FRAME / SAMPLE_RATE) * 1000;

  function setup() {
    const { transport, port } = fakeNative({
      set_audio_streaming: () => null,
      start_microphone_capture: () => null,
      stop_microphone_capture: () => null,
      qa_trace: () => null,
    });
    const detector = new MicVadDetector({ port });
    const traces = () =>
      transport
        .argsOf("qa_trace")
        .map(({ event, payload }): Record<string, unknown> => ({ event, ...(payload as object) }));
    /** Plays the call and the microphone side by side, a frame at a time, in real time. */
    async function play(call: Float32Array, mic: Float32Array) {
      for (let at = 0; at + FRAME <= Math.max(call.length, mic.length); at += FRAME) {
        if (at + FRAME <= call.length) transport.emit("audio-frame", base64Of(call.subarray(at, at + FRAME)));
        if (at + FRAME <= mic.length) transport.emit("microphone-frame", base64Of(mic.subarray(at, at + FRAME)));
        await vi.advanceTimersByTimeAsync(FRAME_MS);
      }
    }
    return { transport, detector, traces, play };
  }

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it('is switched on by the mode "detect" only', () => {
    expect(micVadDetectionEnabled()).toBe(false);
    localStorage.setItem(MIC_VAD_MODE_KEY, "detect");
    expect(micVadDetectionEnabled()).toBe(true);
  });

  it("has the call audio and the microphone frames sent to the page only while it runs", async () => {
    const { transport, detector, traces, play } = setup();
    await detector.start();
    expect(transport.argsOf("set_audio_streaming")).toEqual([{ enabled: true }]);
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: null, frames: true }]);
    await detector.stop();
    expect(transport.argsOf("set_audio_streaming")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(transport.argsOf("stop_microphone_capture")).toHaveLength(1);

    await play(joined(room(0.5, 1), speech(1, 1)), new Float32Array(0));
    expect(traces().map(({ event }) => event)).toEqual(["mic_vad.summary"]);
  });

  it("leaves the call audio off when stopped while it starts", async () => {
    const { transport, detector, traces, play } = setup();
    const starting = detector.start();
    await detector.stop();
    await starting;
    expect(transport.argsOf("set_audio_streaming")).toEqual([{ enabled: false }]);
    await play(joined(room(0.5, 1), speech(1, 1)), new Float32Array(0));
    expect(traces().map(({ event }) => event)).toEqual(["mic_vad.summary"]);
  });

  it("finds the question, the answer and how long before the answer the hint was shown", async () => {
    const { detector, traces, play } = setup();
    await detector.start();
    // The interviewer asks for 1 s, the hint shows 0.5 s later, the user answers 1 s after the question.
    await play(joined(room(0.5, 1), speech(1, 1), room(2, 2)), room(3.5, 3));
    detector.noteHintReady();
    await play(room(0.5, 4), room(0.5, 5));
    detector.noteHintShown();
    await play(room(1, 6), joined(room(0.5, 7), voice(1, { pitchHz: 190, syllableMs: 260, seed: 8 }), room(1, 9)));
    await detector.stop();

    const events = traces().map(({ event, stream }) => [event, stream].filter(Boolean).join(" "));
    expect(events.filter((event) => !event.includes("prehold"))).toEqual([
      "mic_vad.speech_start call",
      "mic_vad.question",
      "mic_vad.speech_end call",
      "mic_vad.hint_ready",
      "mic_vad.hint_shown",
      "mic_vad.speech_start mic",
      "mic_vad.answer_start",
      "mic_vad.speech_end mic",
      "mic_vad.summary",
    ]);
    const summary = traces().at(-1)!;
    expect(summary).toMatchObject({
      questions: 1,
      answersStarted: 1,
      hintsReadyLate: 0,
      hintsShownLate: 0,
      hintsShownWhileSpeaking: 0,
    });
    expect(summary.medianLeadMs).toBeGreaterThan(400);
    expect(summary.medianLeadMs).toBeLessThan(800);
  });

  it("counts a hint shown while the user already answers as late and spoken over", async () => {
    const { detector, traces, play } = setup();
    await detector.start();
    await play(joined(room(0.5, 1), speech(1, 1), room(1.5, 2)), joined(room(2, 3), speech(1, 4)));
    detector.noteHintReady();
    detector.noteHintShown();
    await detector.stop();
    expect(traces().at(-1)).toMatchObject({
      event: "mic_vad.summary",
      questions: 1,
      answersStarted: 1,
      hintsReadyLate: 1,
      hintsShownLate: 1,
      hintsShownWhileSpeaking: 1,
    });
  });

  it("reports the microphone lost after 200 ms without audio", async () => {
    const { detector, traces, play } = setup();
    await detector.start();
    await play(room(0.5, 1), room(0.5, 2));
    await vi.advanceTimersByTimeAsync(100);
    expect(traces().map(({ event }) => event)).not.toContain("mic_vad.mic_lost");
    await vi.advanceTimersByTimeAsync(200);
    expect(traces().map(({ event }) => event)).toContain("mic_vad.mic_lost");
    await detector.stop();
  });

  it("keeps the last 500 questions", async () => {
    const { detector, play } = setup();
    await detector.start();
    const question = joined(speech(0.3, 1), room(0.4, 2));
    await play(joined(room(0.5, 3), ...Array.from({ length: 502 }, () => question)), new Float32Array(0));
    expect(detector.summary().questions).toBe(500);
    await detector.stop();
  });
});
