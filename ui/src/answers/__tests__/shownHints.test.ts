import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../account";
import { djb2, type ShownHint, shownHintKey, shownHintRecord, ShownHintRecorder } from "../shownHints";
import { fakeServiceCall } from "./fakeServiceCall";

const RUN = "run1";
const hint = (overrides: Partial<ShownHint> = {}): ShownHint => ({
  sessionId: "s1",
  question: "How does a hash map grow?",
  hint: "It doubles its buckets and rehashes.",
  episode: 4,
  ...overrides,
});

describe("shownHintKey", () => {
  it("hashes with 32-bit djb2", () => {
    expect(djb2("")).toBe(5381);
    expect(djb2("a")).toBe(177670);
    expect(djb2("hello")).toBe(261238937); // wrapped past 32 bits
  });

  it.each([
    ["the episode", "q", 42, "v2:run1-e42"],
    ["the question's hash without an episode", "hello", undefined, `v2:run1-e${(261238937).toString(36)}`],
  ])("names the run and %s", (_, question, episode, key) => {
    expect(shownHintKey(RUN, question, episode)).toBe(key);
  });

  it("is cut to 64 characters", () => {
    expect(shownHintKey("r".repeat(70), "q", 1)).toBe(`v2:${"r".repeat(61)}`);
  });
});

describe("shownHintRecord", () => {
  it.each([
    ["no session", hint({ sessionId: null })],
    ["an empty question", hint({ question: "  " })],
    ["an empty hint", hint({ hint: " " })],
    ["the WAIT marker", hint({ hint: "WAIT" })],
    ["only acknowledgements", hint({ hint: "Хорошо, понятно!" })],
    ["only English acknowledgements", hint({ hint: "Okay — thanks, got it." })],
    ["no letter or digit", hint({ hint: "… — !?" })],
    ["only a marker", hint({ hint: "#code\n" })],
    ["a marker before acknowledgements", hint({ hint: "#design ok" })],
  ])("skips a hint with %s", (_, shown) => {
    expect(shownHintRecord(shown, RUN)).toBeNull();
  });

  it("sends trimmed texts without the leading markers", () => {
    expect(shownHintRecord(hint({ question: " Why? ", hint: "#code\n#design\n  Use a heap\n" }), RUN)).toEqual({
      key: "v2:run1-e4",
      question: "Why?",
      hint: "Use a heap",
    });
  });

  it.each([
    ["a digit", "42"],
    ["acknowledgements with substance", "Да, используйте индекс"],
    ["a marker further down", "Use a heap\n#code"],
  ])("keeps a hint with %s", (_, text) => {
    expect(shownHintRecord(hint({ hint: text }), RUN)?.hint).toBe(text);
  });

  it("sends unique utterance ids of at most 128 characters, the last 32 of them", () => {
    const many = Array.from({ length: 40 }, (_, i) => `1#u${i}`);
    const ids = [...many, "1#u39", "x".repeat(129), ""];
    expect(shownHintRecord(hint({ utteranceIds: ids }), RUN)?.utteranceIds).toEqual(many.slice(8));
    expect(shownHintRecord(hint({ utteranceIds: ["1#a", "y".repeat(128), "1#a"] }), RUN)?.utteranceIds).toEqual([
      "1#a",
      "y".repeat(128),
    ]);
    expect(shownHintRecord(hint({ utteranceIds: ["z".repeat(200)] }), RUN)).not.toHaveProperty("utteranceIds");
  });
});

describe("ShownHintRecorder", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function recorder(reply: () => unknown = () => ({ recorded: true }), signedIn = true) {
    const { call, sent } = fakeServiceCall(reply);
    const recording = new ShownHintRecorder(() => (signedIn ? call : null), RUN);
    const hints = () => sent.map((request) => [request.path, (request.body as { hint: string }).hint]);
    return { recording, sent, hints };
  }

  it("records a hint 1.5 s after its last version", async () => {
    const { recording, sent, hints } = recorder();
    recording.confirmed(hint({ hint: "First draft" }));
    await vi.advanceTimersByTimeAsync(1000);
    recording.confirmed(hint({ hint: "Second draft" }));
    await vi.advanceTimersByTimeAsync(1499);
    expect(sent).toEqual([]);

    await vi.advanceTimersByTimeAsync(1);
    expect(hints()).toEqual([["/api/sessions/s1/hints", "Second draft"]]);
    expect(sent[0]).toMatchObject({
      method: "POST",
      body: { key: "v2:run1-e4", question: "How does a hash map grow?", hint: "Second draft" },
    });
  });

  it("waits for each hint on its own", async () => {
    const { recording, hints } = recorder();
    recording.confirmed(hint({ episode: 1, hint: "One" }));
    await vi.advanceTimersByTimeAsync(1000);
    recording.confirmed(hint({ episode: 2, hint: "Two" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(hints()).toEqual([["/api/sessions/s1/hints", "One"]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(hints().map(([, text]) => text)).toEqual(["One", "Two"]);
  });

  it("drops a waiting hint whose newer version says nothing", async () => {
    const { recording, sent } = recorder();
    recording.confirmed(hint({ hint: "Use a heap" }));
    recording.confirmed(hint({ hint: "WAIT" }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toEqual([]);
  });

  it("sends a recorded hint again only when it changed", async () => {
    const { recording, hints } = recorder();
    recording.confirmed(hint());
    await vi.advanceTimersByTimeAsync(1500);
    recording.confirmed(hint());
    await vi.advanceTimersByTimeAsync(1500);
    recording.confirmed(hint({ hint: "Corrected" }));
    await vi.advanceTimersByTimeAsync(1500);
    expect(hints().map(([, text]) => text)).toEqual(["It doubles its buckets and rehashes.", "Corrected"]);
  });

  it.each([
    ["a refused post", () => Promise.reject(new Error("down"))],
    ["an unconfirmed post", () => ({ recorded: false })],
  ])("tries again after %s when the hint is shown again", async (_, reply) => {
    const { recording, sent } = recorder(reply);
    recording.confirmed(hint());
    await vi.advanceTimersByTimeAsync(1500);
    recording.confirmed(hint());
    await vi.advanceTimersByTimeAsync(1500);
    expect(sent).toHaveLength(2);
  });

  it("sends nothing while signed out, and nothing after a reset", async () => {
    const signedOut = recorder(undefined, false);
    signedOut.recording.confirmed(hint());
    await vi.advanceTimersByTimeAsync(1500);
    expect(signedOut.sent).toEqual([]);

    const { recording, sent } = recorder();
    recording.confirmed(hint());
    recording.reset();
    await vi.advanceTimersByTimeAsync(1500);
    expect(sent).toEqual([]);
  });

  it("reads the signed-in call when the hint is sent", async () => {
    let current: ServiceCall | null = null;
    const { call, sent } = fakeServiceCall(() => ({ recorded: true }));
    const recording = new ShownHintRecorder(() => current, RUN);
    recording.confirmed(hint());
    current = call;
    await vi.advanceTimersByTimeAsync(1500);
    expect(sent).toHaveLength(1);
  });
});
