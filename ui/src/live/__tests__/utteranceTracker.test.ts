import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptEvent, VadKind } from "../transcriptionSocket";
import { type FinalInfo, normalizeTranscript, UtteranceTracker } from "../utteranceTracker";

const KEY = "1#u1";

function setup() {
  const finals: [string, FinalInfo][] = [];
  const callbacks = {
    onPartial: vi.fn(),
    onSpeculationPartial: vi.fn(),
    onFinal: vi.fn((text: string, info: FinalInfo) => void finals.push([text, info])),
    onFinalRevision: vi.fn(),
    onDuplicateFinal: vi.fn(),
    onHardEnd: vi.fn(),
    onResume: vi.fn(),
    trace: vi.fn(),
  };
  const tracker = new UtteranceTracker(callbacks);
  const partial = (text: string, key = KEY) => tracker.transcript({ text, isFinal: false }, key);
  const serverFinal = (text: string, key = KEY, details: Partial<TranscriptEvent> = {}) =>
    tracker.transcript({ text, isFinal: true, ...details }, key);
  const vad = (kind: VadKind) => tracker.vad({ kind, silenceMs: 0, audioMs: 0, utteranceId: "u1" });
  /** A partial, then the hard end the client detects. */
  const promote = (text: string, key = KEY) => {
    partial(text, key);
    vi.advanceTimersByTime(5000);
  };
  return { tracker, callbacks, finals, partial, serverFinal, vad, promote };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("end of utterance", () => {
  /** Whether more text after `ms` of silence counts as the speaker resuming after a soft end. */
  function softEndedAfter(text: string, ms: number): boolean {
    const { partial, callbacks } = setup();
    partial(text);
    vi.advanceTimersByTime(ms);
    partial(`${text} дальше`);
    return callbacks.onResume.mock.calls.length > 0;
  }

  function hardEndedAfter(text: string, ms: number): boolean {
    const { partial, callbacks } = setup();
    partial(text);
    vi.advanceTimersByTime(ms);
    return callbacks.onHardEnd.mock.calls.length > 0;
  }

  it.each([
    ["a dangling last word", "Расскажите о проекте и", 2420, 2880],
    ["a dangling word before punctuation", "Ну, вот, например, если,", 2420, 2880],
    ["a dangling word ending a sentence", "И что.", 2420, 2880],
    ["a question", "Что такое замыкание?", 770, 1800],
    ["a full stop", "Tell me about yourself.", 770, 1800],
    ["any other ending", "Tell me about yourself", 1100, 1800],
    ["a hyphenated word", "Расскажите что-то", 1100, 1800],
  ])("after %s the soft end comes at %i ms and the hard end at %i ms", (_, text, softMs, hardMs) => {
    expect(softEndedAfter(text, softMs - 1)).toBe(false);
    expect(softEndedAfter(text, softMs)).toBe(true);
    expect(hardEndedAfter(text, hardMs - 1)).toBe(false);
    expect(hardEndedAfter(text, hardMs)).toBe(true);
  });

  it("restarts both timers on every partial and ends with the latest text as a client final", () => {
    const { partial, callbacks, finals } = setup();
    partial("Tell me");
    vi.advanceTimersByTime(1500);
    partial("Tell me about closures");
    vi.advanceTimersByTime(1799);
    expect(callbacks.onHardEnd).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(callbacks.onHardEnd).toHaveBeenCalledOnce();
    expect(finals).toEqual([["Tell me about closures", { source: "client-eou", key: KEY, pauseMs: 1800 }]]);
    expect(callbacks.onSpeculationPartial.mock.calls).toEqual([
      ["Tell me", KEY],
      ["Tell me about closures", KEY],
    ]);
    expect(callbacks.trace).not.toHaveBeenCalled();
    // The first partial's soft end (1.1 s) passed before the second one; the next utterance is no resume.
    partial("Next question");
    expect(callbacks.onResume).toHaveBeenCalledOnce();
  });

  it.each<[VadKind, boolean]>([
    ["speech_start", false],
    ["pause_candidate", false],
    ["speech_resume", false],
    ["speech_end", true],
  ])("after the voice activity %s the hard end happens: %s", (kind, ends) => {
    const { partial, vad, finals } = setup();
    vad(kind);
    partial("Tell me about closures");
    vi.advanceTimersByTime(5000);
    expect(finals.length).toBe(ends ? 1 : 0);
  });

  it("lets a speaker who went on after an ignored hard end finish the utterance", () => {
    const { partial, vad, callbacks, finals } = setup();
    vad("speech_start");
    partial("Tell me about");
    vi.advanceTimersByTime(5000);
    vad("speech_end");
    partial("Tell me about closures");
    expect(callbacks.onResume).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(1800);
    expect(finals.map(([text]) => text)).toEqual(["Tell me about closures"]);
  });

  it("treats an early final like a partial", () => {
    const { tracker, callbacks, finals } = setup();
    tracker.transcript({ text: "Tell me about closures", isFinal: true, early: true }, KEY);
    expect(callbacks.onPartial).toHaveBeenCalledWith("Tell me about closures", KEY);
    vi.advanceTimersByTime(1800);
    expect(finals).toEqual([["Tell me about closures", { source: "client-eou", key: KEY, pauseMs: 1800 }]]);
  });
});

describe("server finals", () => {
  it("passes a server final on with its details, records it, and stops the client's own end", () => {
    const { partial, serverFinal, finals, callbacks } = setup();
    partial("what is a closure");
    vi.advanceTimersByTime(600);
    serverFinal("What is a closure?", KEY, { decodeMs: 80, lowConfidence: true, occurredAt: "2024-05-01T10:00:00Z" });
    vi.advanceTimersByTime(5000);
    const info = {
      source: "server",
      key: KEY,
      pauseMs: 600,
      decodeMs: 80,
      lowConfidence: true,
      occurredAt: "2024-05-01T10:00:00Z",
    };
    expect(finals).toEqual([["What is a closure?", info]]);
    expect(callbacks.trace).toHaveBeenCalledExactlyOnceWith("asr_final", { ...info, text: "What is a closure?" });
    expect(callbacks.onHardEnd).not.toHaveBeenCalled();
  });

  it("records at most 8,000 characters of a final, never half of one", () => {
    const { serverFinal, callbacks, finals } = setup();
    const text = "😀".repeat(9000);
    serverFinal(text);
    expect(finals[0][0]).toBe(text);
    expect(callbacks.trace.mock.calls[0][1].text).toBe("😀".repeat(8000));
  });

  it.each([
    ["the same key with other words", KEY, "Tell me about clojure"],
    ["another key repeating the text", "1#u2", "tell me, about closures!"],
    ["another key with a shorter text", "1#u2", "Tell me about"],
    ["another key with a longer text", "1#u2", "Tell me about closures please"],
  ])("turns a server final after a promotion into a revision: %s", (_, key, text) => {
    const { promote, serverFinal, finals, callbacks } = setup();
    promote("Tell me about closures");
    serverFinal(text, key, { lowConfidence: true });
    expect(finals.length).toBe(1);
    expect(callbacks.onFinalRevision).toHaveBeenCalledExactlyOnceWith(text, KEY, true);
    expect(callbacks.onDuplicateFinal).toHaveBeenCalledOnce();
    expect(callbacks.trace).not.toHaveBeenCalled();
  });

  it.each([["What about generators"], ["…"]])(
    "emits a server final %j of another key as a final of its own",
    (text) => {
      const { promote, serverFinal, finals, callbacks } = setup();
      promote("Tell me about closures");
      serverFinal(text, "1#u2");
      expect(finals.map(([text, info]) => [text, info.source])).toEqual([
        ["Tell me about closures", "client-eou"],
        [text, "server"],
      ]);
      expect(callbacks.onFinalRevision).not.toHaveBeenCalled();
    },
  );

  it("suppresses partials that repeat or shorten the promoted text, and follows one that extends it", () => {
    const { promote, partial, serverFinal, finals, callbacks } = setup();
    promote("Tell me about closures");
    callbacks.onPartial.mockClear();
    partial("tell me about closures");
    partial("Tell me about");
    vi.advanceTimersByTime(5000);
    expect(callbacks.onPartial).not.toHaveBeenCalled();
    expect(finals.length).toBe(1);

    partial("Tell me about closures and");
    expect(callbacks.onPartial).toHaveBeenCalledExactlyOnceWith("Tell me about closures and", KEY);
    vi.advanceTimersByTime(2880);
    serverFinal("Tell me about closures and scopes");
    expect(finals.map(([text]) => text)).toEqual(["Tell me about closures", "Tell me about closures and"]);
    expect(callbacks.onFinalRevision).toHaveBeenCalledWith("Tell me about closures and scopes", KEY, false);
  });

  it("takes a partial of another key as a new utterance even when it repeats the text", () => {
    const { promote, partial, callbacks } = setup();
    promote("Yes");
    partial("Yes", "1#u2");
    expect(callbacks.onPartial).toHaveBeenLastCalledWith("Yes", "1#u2");
  });

  it("forgets the promoted and the pending text when the service drops a final", () => {
    const { promote, partial, serverFinal, tracker, finals, callbacks } = setup();
    const dropped = (key: string) => tracker.transcript({ text: "", isFinal: true, dropped: true }, key);
    promote("Tell me about closures");
    dropped(KEY);
    serverFinal("Tell me about closures");
    expect(finals.map(([, info]) => info.source)).toEqual(["client-eou", "server"]);

    partial("Hmm", "1#u2");
    dropped("1#u2");
    vi.advanceTimersByTime(5000);
    expect(finals.length).toBe(2);
    expect(callbacks.onDuplicateFinal).toHaveBeenCalledTimes(2);
    expect(callbacks.onFinalRevision).not.toHaveBeenCalled();
  });
});

describe("normalizeTranscript", () => {
  it.each([
    ["Hello,  World!", "hello world"],
    ["«Что?» — спросил он…", "что спросил он"],
    ["(a) [b] c-d – e", "a b c d e"],
    ["  „Цитата“; x: y\n", "цитата x y"],
    ["Ёлка", "ёлка"],
  ])("%j → %j", (text, normalized) => {
    expect(normalizeTranscript(text)).toBe(normalized);
  });
});
