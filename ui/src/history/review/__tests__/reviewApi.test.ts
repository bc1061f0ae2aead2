import { describe, expect, it } from "vitest";
import { BackendHttpError } from "../../../service";
import {
  askMeetings,
  assessPractice,
  callDebrief,
  createPractice,
  FeatureUnavailableError,
  getDebrief,
  meetingSource,
  mockAnswer,
  PracticeSetChangedError,
  practiceVoiceToken,
  saveMarks,
  searchMeetings,
} from "../reviewApi";
import { debrief, debriefItem, failure, fakeCall, memoryItem } from "./fakes";

const ASSESS = "POST /api/sessions/s%2F1/debrief/practice/p%201/assess";
const assessWith = (assessment: unknown, answer = "I led the migration") => {
  const { call, sent } = fakeCall({ [ASSESS]: () => ({ assessment }) });
  return { sent, result: assessPractice(call, "s/1", "p 1", answer, "2026-12-15T19:00:00.000Z") };
};
const valid = {
  score: 7,
  verdict: "better",
  worked: "Numbers",
  missing: "Risks",
  better: "Lead with the result",
  cv_refs: [],
};

describe("the debrief calls", () => {
  it("reach the session's debrief routes with the id escaped and the marks as given", async () => {
    const answer = () => debrief();
    const { call, sent } = fakeCall({
      "GET /api/sessions/s%2F1/debrief": answer,
      "PUT /api/sessions/s%2F1/debrief/marks": answer,
      "POST /api/sessions/s%2F1/debrief/practice": answer,
    });
    await getDebrief(call, "s/1");
    await saveMarks(call, "s/1", { q1: "weak", q2: null });
    await createPractice(call, "s/1");
    await createPractice(call, "s/1", "q1");
    expect(sent.map((request) => request.body)).toEqual([
      undefined,
      { marks: { q1: "weak", q2: null } },
      {},
      { source_question_id: "q1" },
    ]);
  });

  it.each([
    ["no items list", { ...debrief(), items: null }],
    ["an unknown mark", debrief({ items: [{ ...debriefItem(), mark: "great" as never }] })],
    [
      "a note without résumé references",
      debrief({ items: [debriefItem({ note: { good: "", missing: "", better: "" } as never })] }),
    ],
    ["a practice set without items", debrief({ practice: { created_at: "2026-12-15T19:00:00Z" } as never })],
    [
      "a practice item of an unknown kind",
      debrief({ practice: { created_at: "x", items: [{ kind: "other" }] } as never }),
    ],
    ["stale missing", { ...debrief(), stale: undefined }],
  ])("refuse a debrief with %s", async (_case, body) => {
    const { call } = fakeCall({ "GET /api/sessions/s1/debrief": () => body });
    await expect(getDebrief(call, "s1")).rejects.toMatchObject({ status: 502, message: "Invalid debrief" });
  });
});

describe("a practice assessment", () => {
  it.each([
    [{ ...valid, score: 7.4 }, 7],
    [{ ...valid, score: 9.5 }, 10],
    [{ ...valid, score: 0, verdict: "no_baseline" }, 0],
    [{ ...valid, score: 10, verdict: "worse", cv_refs: ["Billing rewrite, 2024"] }, 10],
  ])("is taken with its score rounded: %o", async (assessment, score) => {
    const { result, sent } = assessWith(assessment);
    expect(await result).toEqual({ ...assessment, score });
    expect(sent[0].body).toEqual({ answer: "I led the migration", practice_created_at: "2026-12-15T19:00:00.000Z" });
  });

  it.each([
    ["a score above 10", { ...valid, score: 11 }],
    ["a negative score", { ...valid, score: -1 }],
    ["a score as text", { ...valid, score: "7" }],
    ["an unknown verdict", { ...valid, verdict: "great" }],
    ["no worked text", { ...valid, worked: null }],
    ["résumé references that are not texts", { ...valid, cv_refs: [1] }],
    ["no assessment at all", undefined],
  ])("with %s is refused as an invalid answer", async (_case, assessment) => {
    const failed = await assessWith(assessment).result.catch((error: unknown) => error);
    expect(failed).toBeInstanceOf(BackendHttpError);
    expect(failed).toMatchObject({ status: 502, message: "Invalid practice assessment" });
  });

  it.each([
    ["an empty answer", false, "   "],
    ["4,001 characters", false, "a".repeat(4001)],
    ["4,000 emoji (8,000 UTF-16 units)", true, "🙂".repeat(4000)],
  ])("with %s is sent: %s", async (_case, sent, answer) => {
    const attempt = assessWith(valid, answer);
    await attempt.result.catch(() => undefined);
    expect(attempt.sent.length === 1).toBe(sent);
  });
});

describe("the service's answers that mean something else than a failure", () => {
  it.each([
    ["a 404 without a code", failure(404, "Request failed"), FeatureUnavailableError],
    ["a 404 naming a missing session", failure(404, "Session not found", "session_not_found"), BackendHttpError],
    [
      "a 409 practice_set_changed",
      failure(409, "Practice set changed", "practice_set_changed"),
      PracticeSetChangedError,
    ],
    ["a 409 with another code", failure(409, "Conflict", "other"), BackendHttpError],
  ])("%s", async (_case, route, kind) => {
    const { call } = fakeCall({
      [ASSESS]: route,
      "POST /api/sessions/s%2F1/debrief/practice/p%201/voice-token": route,
      "POST /api/memory/search": route,
    });
    for (const attempt of [
      assessPractice(call, "s/1", "p 1", "answer", "t"),
      practiceVoiceToken(call, "s/1", "p 1", "t"),
      searchMeetings(call, "deadline", 0),
    ]) {
      const failed = await attempt.catch((error: unknown) => error);
      expect(failed).toBeInstanceOf(kind);
      for (const other of [FeatureUnavailableError, PracticeSetChangedError].filter((error) => error !== kind))
        expect(failed).not.toBeInstanceOf(other);
    }
  });
});

describe("the call debrief and the mock answer", () => {
  it.each([
    [14, 10],
    [-3, 0],
    [6.5, 6.5],
    ["7", null],
    [null, null],
  ])("hold the score %o as %o", async (given, shown) => {
    const { call } = fakeCall({
      "POST /api/mock": () => ({ score: given }),
      "POST /api/debrief": () => ({ score: given }),
    });
    expect((await mockAnswer(call, { question: "q", answer: "a" })).score).toBe(shown);
    expect((await callDebrief(call, { transcript: "t" })).score).toBe(shown);
  });

  it("show blank texts as none and keep only real list entries", async () => {
    const { call, sent } = fakeCall({
      "POST /api/mock": () => ({
        score: 6,
        assessment: "",
        strengths: ["Clear", "", "  ", 3],
        improvements: "none",
        ideal_answer: "  ",
        follow_up: "What would you change?",
      }),
      "POST /api/debrief": () => ({ score: 4, summary: "", strengths: null, improvements: ["Pace"] }),
    });
    expect(await mockAnswer(call, { question: "Why us?", answer: "Because", sessionId: "s1" })).toEqual({
      score: 6,
      assessment: null,
      strengths: ["Clear"],
      improvements: [],
      ideal_answer: null,
      follow_up: "What would you change?",
    });
    expect(await callDebrief(call, { transcript: "Interviewer: Why us?", sessionId: "s1" })).toEqual({
      score: 4,
      summary: null,
      strengths: [],
      improvements: ["Pace"],
    });
    expect(sent.map((request) => request.body)).toEqual([
      { question: "Why us?", answer: "Because", sessionId: "s1" },
      { transcript: "Interviewer: Why us?", sessionId: "s1" },
    ]);
  });

  it("refuse an answer that is not an object", async () => {
    const { call } = fakeCall({ "POST /api/mock": () => "fine" });
    await expect(mockAnswer(call, { question: "q", answer: "a" })).rejects.toMatchObject({ status: 502 });
  });
});

describe("the search across meetings", () => {
  const page = (items: unknown[], next_offset: unknown = null) => ({ items, next_offset, window_limited: false });

  it.each([
    ["a Russian quote", memoryItem({ start: 3, end: 9, quote: "дедлайн".slice(0, 6) })],
    ["an emoji quote counted in code points", memoryItem({ start: 0, end: 3, quote: "🙂🚀x" })],
    ["a recording transcript passage", memoryItem({ event_id: null, at: null, source: "recording_transcript" })],
  ])("takes %s", async (_case, item) => {
    const { call } = fakeCall({ "POST /api/memory/search": () => page([item]) });
    expect((await searchMeetings(call, "дедлайн", 0)).items).toEqual([item]);
  });

  it.each([
    ["a quote measured in UTF-16 units", memoryItem({ start: 0, end: 4, quote: "🙂🚀" })],
    ["a quote shorter than its range", memoryItem({ start: 0, end: 9, quote: "deadline" })],
    ["an empty range", memoryItem({ start: 5, end: 5, quote: "" })],
    ["a negative start", memoryItem({ start: -1, end: 7, quote: "deadline" })],
    ["a fractional offset", memoryItem({ start: 0.5, end: 8.5, quote: "deadline" })],
    ["an unknown source", memoryItem({ source: "chat" as never })],
    ["no session", memoryItem({ session_id: undefined as never })],
  ])("refuses %s", async (_case, item) => {
    const { call } = fakeCall({ "POST /api/memory/search": () => page([item]) });
    await expect(searchMeetings(call, "deadline", 0)).rejects.toMatchObject({
      status: 502,
      message: "Invalid search result",
    });
  });

  it.each([
    [0, null, true],
    [0, 20, true],
    [480, 500, true],
    [0, 0, false],
    [40, 20, false],
    [480, 501, false],
    [0, 20.5, false],
    [0, "20", false],
  ])("after offset %i takes next_offset %o: %s", async (offset, next, taken) => {
    const { call } = fakeCall({ "POST /api/memory/search": () => page([], next) });
    const result = searchMeetings(call, "deadline", offset);
    if (taken) expect((await result).next_offset).toBe(next);
    else await expect(result).rejects.toMatchObject({ status: 502 });
  });

  it.each([
    ["a blank query", "  ", 0],
    ["301 characters", "a".repeat(301), 0],
    ["an offset past the window", "deadline", 520],
    ["a negative offset", "deadline", -20],
  ])("refuses %s before any call", async (_case, query, offset) => {
    const { call, sent } = fakeCall({});
    await expect(searchMeetings(call, query, offset)).rejects.toBeInstanceOf(RangeError);
    expect(sent).toEqual([]);
  });

  it("counts the query in code points", async () => {
    const { call, sent } = fakeCall({ "POST /api/memory/search": () => page([]) });
    await searchMeetings(call, "🙂".repeat(300), 20);
    expect(sent[0].body).toEqual({ query: "🙂".repeat(300), offset: 20 });
  });
});

describe("a question about meetings", () => {
  const cited = memoryItem({ id: "c1", session_id: "s1" });
  const ask = (answer: unknown, sessionIds = ["s1", "s2"]) => {
    const { call, sent } = fakeCall({ "POST /api/memory/ask": () => answer });
    return { sent, result: askMeetings(call, "When is the deadline?", sessionIds) };
  };

  it("is asked with consent, and references to citations the answer lacks are left out", async () => {
    const { sent, result } = ask({
      status: "answered",
      blocks: [{ text: "In March.", citation_ids: ["c1", "ghost"] }],
      citations: [cited],
    });
    expect(await result).toEqual({
      status: "answered",
      blocks: [{ text: "In March.", citation_ids: ["c1"] }],
      citations: [cited],
    });
    expect(sent[0].body).toEqual({ question: "When is the deadline?", session_ids: ["s1", "s2"], consent: true });
  });

  it.each([
    [
      "a citation from a meeting not selected",
      [{ text: "x", citation_ids: ["c9"] }],
      [memoryItem({ id: "c9", session_id: "s9" })],
    ],
    ["a block without citations", [{ text: "x", citation_ids: [] }], [cited]],
    ["a block citing only unknown passages", [{ text: "x", citation_ids: ["ghost"] }], [cited]],
    ["a citation with a broken quote", [{ text: "x", citation_ids: ["c1"] }], [{ ...cited, quote: "dead" }]],
  ])("with %s is an error", async (_case, blocks, citations) => {
    await expect(ask({ status: "answered", blocks, citations }).result).rejects.toMatchObject({
      status: 502,
      message: "Invalid meeting answer",
    });
  });

  it.each([["insufficient_evidence"], ["sources_changed"]])("may come back as %s", async (status) => {
    expect((await ask({ status, blocks: [], citations: [] }).result).status).toBe(status);
  });

  it.each([
    ["no meeting", []],
    ["six meetings", ["a", "b", "c", "d", "e", "f"]],
    ["the same meeting twice", ["s1", "s1"]],
  ])("about %s is refused before any call", async (_case, sessionIds) => {
    const attempt = ask({}, sessionIds);
    await expect(attempt.result).rejects.toBeInstanceOf(RangeError);
    expect(attempt.sent).toEqual([]);
  });
});

describe("a meeting source", () => {
  const locator = { session_id: "s1", event_id: "e1", version: "ab".repeat(32), start: 4, end: 12 };

  it("is the passage at the locator, else an error", async () => {
    const { call } = fakeCall({ "POST /api/memory/source": () => memoryItem() });
    expect(await meetingSource(call, locator)).toEqual(memoryItem());
    await expect(meetingSource(call, { ...locator, start: 5 })).rejects.toMatchObject({
      message: "Invalid meeting source",
    });
  });

  it("keeps the service's own answers for a gone or changed passage", async () => {
    const { call } = fakeCall({ "POST /api/memory/source": failure(409, "Source changed", "source_changed") });
    await expect(meetingSource(call, locator)).rejects.toMatchObject({ status: 409, code: "source_changed" });
  });
});
