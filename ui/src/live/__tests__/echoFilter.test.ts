import { describe, expect, it } from "vitest";
import { echoWords, TextEchoFilter } from "../echoFilter";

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
