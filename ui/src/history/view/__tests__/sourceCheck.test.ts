import { describe, expect, it } from "vitest";
import { BackendHttpError } from "../../../service";
import { serverNote, serverSession } from "../../meetings/__tests__/serverFixtures";
import type { SessionDetail } from "../../meetings/sessionsApi";
import type { MemoryItem } from "../../review/reviewApi";
import { checkSource, confirmMeetingSource, confirmQuestionSource } from "../sourceCheck";

const AT = "2026-12-15T10:01:00.000Z";
// Event ids are UUIDs, as the service gives them.
const EVENT = "5f0c6a52-8f3e-4b7a-9d2e-1c4b8a6f3e21";
const CONTENT = "Привет 👋 — why did you choose Rust?";

const detail: SessionDetail = {
  session: serverSession("s1"),
  events: [{ id: EVENT, kind: "transcript", content: CONTENT, created_at: AT }],
  note: serverNote("s1", { transcript: `Interviewer: ${CONTENT}` }),
};

function item(start: number, end: number, quote: string, eventId: string | null = EVENT): MemoryItem {
  return {
    id: "i1",
    session_id: "s1",
    event_id: eventId,
    version: "0".repeat(64),
    start,
    end,
    quote,
    at: eventId ? AT : null,
    session_started_at: AT,
    source: eventId ? "call_audio" : "recording_transcript",
    title: "",
  };
}

describe("a search result's passage", () => {
  // Code points: "Привет" 0–6, " " 6, "👋" 7, " — " 8–11, "why" 11–14.
  it("is confirmed when the code-point range holds the quote, with the text around it", () => {
    expect(confirmMeetingSource(item(7, 14, "👋 — why"), detail)).toEqual({
      status: "confirmed",
      before: "Привет ",
      quote: "👋 — why",
      after: " did you choose Rust?",
      at: AT,
    });
  });

  it.each([
    ["UTF-16 offsets", item(8, 15, "👋 — why")],
    ["a range past the end", item(30, 60, "Rust?")],
    ["another event", { ...item(0, 6, "Привет"), event_id: "e9" }],
  ])("is unavailable for %s", (_, wrong) => {
    expect(confirmMeetingSource(wrong, detail).status).toBe("unavailable");
  });

  it("reads the whole transcript when the result has no event", () => {
    expect(confirmMeetingSource(item(0, 12, "Interviewer:", null), detail).status).toBe("confirmed");
  });
});

describe("a live answer's question source", () => {
  it.each([
    [{ eventId: EVENT, quote: CONTENT, at: AT }, "confirmed"],
    [{ eventId: EVENT, quote: CONTENT, at: "2026-12-15T10:01:00Z" }, "confirmed"],
    [{ eventId: EVENT, quote: CONTENT, at: "2026-12-15T10:02:00.000Z" }, "unavailable"],
    [{ eventId: EVENT, quote: "why did you choose Rust?", at: AT }, "unavailable"],
    [{ eventId: "e2", quote: CONTENT, at: AT }, "unavailable"],
  ])("%j is %s", (source, status) => {
    expect(confirmQuestionSource(source, detail).status).toBe(status);
  });

  it("asks the service to resolve the token and refuses an answer for another token", async () => {
    const resolve =
      (token: string) =>
      async <T>() =>
        ({ relation: "question", token, eventId: EVENT, version: "a".repeat(64), quote: CONTENT, at: AT }) as T;
    const load = async () => detail;
    expect((await checkSource(resolve("t1"), { kind: "live", token: "t1" }, load)).status).toBe("confirmed");
    expect((await checkSource(resolve("t2"), { kind: "live", token: "t1" }, load)).status).toBe("unavailable");
  });

  it.each([
    [new BackendHttpError(404, "Invalid live source"), "unavailable"],
    [new BackendHttpError(503, "down"), "failed"],
  ])("a service error %o reads as %s", async (error, status) => {
    const failing = async <T>(): Promise<T> => Promise.reject(error);
    expect((await checkSource(failing, { kind: "live", token: "t1" }, async () => detail)).status).toBe(status);
  });
});
