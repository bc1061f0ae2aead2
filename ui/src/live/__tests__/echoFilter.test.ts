import { describe, expect, it } from "vitest";
import { AudioEchoFilter, echoWords, samplesOf, TextEchoFilter } from "../echoFilter";
import { bytesOf, cut, noise, voice } from "./signals";

const FRAME_MS = 20;
const CALL = voice(2, { pitchHz: 125, syllableMs: 220, seed: 1 });
const OTHER_VOICE = voice(2, { pitchHz: 190, syllableMs: 260, seed: 2 });

/** A filter that heard the call up to `untilMs`, in 20 ms frames arriving in real time. */
function filterAfterCall(untilMs: number, call = CALL) {
  const clock = { now: 0 };
  const filter = new AudioEchoFilter(() => clock.now);
  for (clock.now = FRAME_MS; clock.now <= untilMs; clock.now += FRAME_MS) {
    filter.noteCallFrame(cut(call, clock.now - FRAME_MS, FRAME_MS));
  }
  clock.now = untilMs;
  return filter;
}

/** What the microphone hears: `source` scaled, plus room noise. */
function heard(source: Float32Array, gain: number): Float32Array {
  const room = noise(source.length / 16000, 0.004, 7);
  return source.map((sample, i) => sample * gain + room[i]);
}

// The filter compares on a 2 ms grid counted back from the newest call audio; the echoes here sit on
// that grid (an echo between two grid points correlates less and is left to the text filter).
describe("the audio echo filter", () => {
  const NOW_MS = 1200;
  const MIC_FRAME_MS = 85;

  it.each([60, 150, 400])("drops the call coming back through the speakers %i ms late", (delayMs) => {
    const echo = heard(cut(CALL, NOW_MS - delayMs - MIC_FRAME_MS, MIC_FRAME_MS), 0.35);
    expect(filterAfterCall(NOW_MS).isEcho(echo)).toBe(true);
  });

  it("passes the user's own voice over the same call", () => {
    const own = heard(cut(OTHER_VOICE, NOW_MS - MIC_FRAME_MS, MIC_FRAME_MS), 0.8);
    expect(filterAfterCall(NOW_MS).isEcho(own)).toBe(false);
  });

  it("keeps the call audio of the last 700 ms only", () => {
    // The first speaker talks for 400 ms, then another one.
    const call = Float32Array.from(CALL, (sample, i) => (i < 6400 ? sample : OTHER_VOICE[i]));
    const firstSpeakerEcho = heard(cut(call, 195, MIC_FRAME_MS), 0.35);
    expect(filterAfterCall(800, call).isEcho(firstSpeakerEcho)).toBe(true);
    expect(filterAfterCall(1000, call).isEcho(firstSpeakerEcho)).toBe(false);
  });

  it.each([
    ["below the energy floor", cut(CALL, NOW_MS - 150 - MIC_FRAME_MS, MIC_FRAME_MS).map((sample) => sample * 1e-4)],
    ["shorter than 30 points", cut(CALL, NOW_MS - 150 - 20, 20)],
  ])("passes a frame %s even when it matches", (_, frame) => {
    expect(filterAfterCall(NOW_MS).isEcho(frame)).toBe(false);
  });

  it("passes everything before any call audio arrived", () => {
    expect(new AudioEchoFilter().isEcho(cut(CALL, 0, MIC_FRAME_MS))).toBe(false);
  });
});

describe("frame samples", () => {
  it("reads bytes at any offset as little-endian float32", () => {
    const bytes = bytesOf(Float32Array.of(0.5, -1));
    const shifted = new Uint8Array(bytes.length + 1);
    shifted.set(bytes, 1);
    expect([...samplesOf(shifted.subarray(1))]).toEqual([0.5, -1]);
    expect([...samplesOf(bytes)]).toEqual([0.5, -1]);
  });
});

describe("the text echo filter", () => {
  function filterAfter(interviewer: string[], spacingMs = 1000) {
    const clock = { now: 0 };
    const filter = new TextEchoFilter(() => clock.now);
    for (const text of interviewer) {
      filter.noteInterviewerText(text);
      clock.now += spacingMs;
    }
    return { filter, clock };
  }

  it.each([
    ["the same question", "What is your greatest strength?", "what is your greatest strength", true],
    ["ё read as е", "Расскажите о своём опыте работы", "расскажите о своем опыте работы", true],
    ["one word misheard in seven", "how did you handle the last outage", "how did you handle the fast outage", true],
    ["two words misheard in seven", "how did you handle the last outage", "how do you handle the fast outage", false],
    ["a fifth more words", "tell me about your team", "tell me about your team now", false],
    [
      "the start of a longer question",
      "tell me about a project you are proud of and why",
      "tell me about a project",
      false,
    ],
    ["the same words one position later", "what about your last job", "so what about your last job", false],
    ["fewer than four words", "tell me more", "tell me more", false],
    ["an answer of its own", "what is your greatest strength", "i would say my patience", false],
  ])("%s → echo %s", (_, interviewer, candidate, echo) => {
    expect(filterAfter([interviewer]).filter.isEcho(candidate)).toBe(echo);
  });

  it("forgets interviewer texts after 15 s", () => {
    const { filter, clock } = filterAfter(["what is your greatest strength"], 0);
    clock.now = 15_000;
    expect(filter.isEcho("what is your greatest strength")).toBe(true);
    clock.now = 15_001;
    expect(filter.isEcho("what is your greatest strength")).toBe(false);
  });

  it("keeps only the last 12 interviewer texts", () => {
    const questions = Array.from({ length: 13 }, (_, i) => `tell me about project number ${i}`);
    const { filter } = filterAfter(questions, 100);
    expect(filter.isEcho("tell me about project number 0")).toBe(false);
    expect(filter.isEcho("tell me about project number 1")).toBe(true);
  });

  // Hypotheses as two channels heard "what is a hash map" in the app: they agree on the way, not at the end.
  const CALL_HYPOTHESES = ["what is", "what is a cache", "what is a estuary", "what is a cache lep"];

  it.each([
    ["the same way to its end", "what is a cache lep", [], true],
    ["alike on the way, not at the end", "what is a hash map", ["what is a", "what is a estuary"], true],
    ["without its first word", "is a hash map", ["is a", "is a cache"], true],
    ["a reply that starts with the question", "what is a cache well it is a table of keys", ["what is a cache"], false],
    ["a reply of its own", "my answer is about trees", ["my answer is"], false],
  ])("a candidate utterance heard %s → echo %s", (_, final, partials, echo) => {
    const { filter } = filterAfter([]);
    for (const text of CALL_HYPOTHESES) filter.noteInterviewerText(text, "call-1");
    expect(filter.isEcho(final, partials)).toBe(echo);
  });

  it("keeps every hypothesis of an utterance in one of its 12 places", () => {
    const questions = Array.from({ length: 11 }, (_, i) => `tell me about project number ${i}`);
    const { filter } = filterAfter(questions, 100);
    for (const text of CALL_HYPOTHESES) filter.noteInterviewerText(text, "call-1");
    expect(filter.isEcho("tell me about project number 0")).toBe(true);
    expect(filter.isEcho("what is a estuary")).toBe(true);
    filter.noteInterviewerText("tell me about your weekend", "call-2");
    expect(filter.isEcho("tell me about project number 0")).toBe(false);
  });

  it("splits words on anything but letters and digits", () => {
    expect(echoWords("Ёлка — «2024»-й год, ok?")).toEqual(["елка", "2024", "й", "год", "ok"]);
  });
});
