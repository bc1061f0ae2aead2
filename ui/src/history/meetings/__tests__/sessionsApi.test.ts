import { describe, expect, it } from "vitest";
import { BackendHttpError } from "../../../service";
import { failure, fakeCall } from "../../review/__tests__/fakes";
import {
  deleteSession,
  getSession,
  listScreenArtifacts,
  listSessions,
  type ServerNote,
  type ServerSession,
  summarizeSession,
} from "../sessionsApi";

const session: ServerSession = {
  id: "s/1",
  mode: "coding",
  status: "ended",
  created_at: "2026-12-15T18:00:00.000Z",
  updated_at: "2026-12-15T18:30:00.000Z",
  title: "",
};

const note: ServerNote = {
  id: "s/1",
  title: "",
  started_at: "2026-12-15T18:00:00.000Z",
  ended_at: null,
  duration_ms: 60_000,
  transcript: "Interviewer: Why Go?",
  summary: null,
  created_at: "2026-12-15T18:00:00.000Z",
  updated_at: "2026-12-15T18:30:00.000Z",
};

const malformed = expect.objectContaining({ name: "BackendHttpError", status: 502 });

describe("the service's meetings", () => {
  it("lists sessions and notes, keeping the older fields the service still sends out", async () => {
    const { call } = fakeCall({
      "GET /api/sessions": () => ({ sessions: [{ ...session, ended: true, summary: null }], notes: [note] }),
    });
    expect(await listSessions(call)).toEqual({ sessions: [session], notes: [note] });
  });

  it("puts ids into paths encoded", async () => {
    const detail = { session, events: [], note };
    const { call, sent } = fakeCall({
      "GET /api/sessions/s%2F1": () => detail,
      "DELETE /api/sessions/s%2F1": () => ({ deleted: true }),
      "POST /api/sessions/s%2F1/summary?template=sales": () => ({ note, template: "sales" }),
      "POST /api/sessions/s%2F1/summary": () => ({ note, template: "interview" }),
    });
    expect(await getSession(call, "s/1")).toEqual(detail);
    expect(await deleteSession(call, "s/1")).toBe(true);
    expect(await summarizeSession(call, "s/1", "sales")).toEqual({ note, template: "sales" });
    expect(await summarizeSession(call, "s/1")).toEqual({ note, template: "interview" });
    expect(sent.map(({ method, path }) => `${method} ${path}`)).toEqual([
      "GET /api/sessions/s%2F1",
      "DELETE /api/sessions/s%2F1",
      "POST /api/sessions/s%2F1/summary?template=sales",
      "POST /api/sessions/s%2F1/summary",
    ]);
  });

  it("reads a meeting's events, with or without their ids, and a missing note as none", async () => {
    const events = [
      { id: "e1", kind: "transcript", content: "Why Go?", created_at: "2026-12-15T18:01:00.000Z" },
      { kind: "hint", content: "Simplicity", created_at: "2026-12-15T18:01:02.000Z" },
    ];
    const { call } = fakeCall({ "GET /api/sessions/s1": () => ({ session, events, note: null }) });
    expect(await getSession(call, "s1")).toEqual({
      session,
      events: [events[0], { ...events[1], id: null }],
      note: null,
    });
  });

  it.each([
    ["not an object", null],
    ["notes missing", { sessions: [] }],
    ["a session without id", { sessions: [{ ...session, id: 7 }], notes: [] }],
    ["a duration that is not a number", { sessions: [], notes: [{ ...note, duration_ms: "60000" }] }],
  ])("refuses a list with %s", async (_, answer) => {
    const { call } = fakeCall({ "GET /api/sessions": () => answer });
    await expect(listSessions(call)).rejects.toEqual(malformed);
  });

  it("refuses a meeting whose events are malformed", async () => {
    const { call } = fakeCall({ "GET /api/sessions/s1": () => ({ session, events: [{ kind: "hint" }], note }) });
    await expect(getSession(call, "s1")).rejects.toThrow("events[0].content");
  });

  it("reads a 404 for screen-task solutions as none, and passes other failures on", async () => {
    const artifact = {
      artifactId: "a1",
      source: { frameCount: 2, comment: "" },
      revisions: [
        {
          revision: 1,
          requestId: "r1",
          createdAt: "2026-12-15T18:10:00.000Z",
          fullText: "x",
          change: { action: "initial" },
        },
        {
          revision: 2,
          requestId: "r2",
          createdAt: "2026-12-15T18:11:00.000Z",
          fullText: "y",
          change: { action: "clarify", text: "Use a heap" },
        },
      ],
    };
    const { call } = fakeCall({
      "GET /api/sessions/s1/screen-artifacts": failure(404, "Not Found"),
      "GET /api/sessions/s2/screen-artifacts": failure(500),
      "GET /api/sessions/s3/screen-artifacts": () => ({ artifacts: [artifact] }),
    });
    expect(await listScreenArtifacts(call, "s1")).toEqual([]);
    await expect(listScreenArtifacts(call, "s2")).rejects.toBeInstanceOf(BackendHttpError);
    expect(await listScreenArtifacts(call, "s3")).toEqual([artifact]);
  });

  it.each([
    ["an unknown action", { action: "rewrite" }, "artifacts[0].revisions[0].change.action"],
    ["a clarification without its text", { action: "clarify" }, "artifacts[0].revisions[0].change.text"],
  ])("refuses a screen solution revised by %s", async (_, change, at) => {
    const revision = { revision: 1, requestId: "r1", createdAt: "2026-12-15T18:10:00.000Z", fullText: "x", change };
    const artifact = { artifactId: "a1", source: { frameCount: 1, comment: "" }, revisions: [revision] };
    const { call } = fakeCall({ "GET /api/sessions/s1/screen-artifacts": () => ({ artifacts: [artifact] }) });
    await expect(listScreenArtifacts(call, "s1")).rejects.toThrow(`Malformed service answer at ${at}`);
  });
});
