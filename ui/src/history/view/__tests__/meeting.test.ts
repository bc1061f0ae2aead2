import { describe, expect, it, vi } from "vitest";
import { serverNote, serverSession } from "../../meetings/__tests__/serverFixtures";
import type { SessionDetail } from "../../meetings/sessionsApi";
import { loadMeeting, type Meeting, meetingFromDetail, meetingFromLocal, speakerKey } from "../meeting";
import { copiedText, exportFileName, meetingMarkdown } from "../meetingExport";

const START = "2026-12-15T10:00:00.000Z";

function detail(events: SessionDetail["events"], transcript = "", status: string | null = "ended"): SessionDetail {
  return {
    session: serverSession("s1", { status }),
    events,
    note: serverNote("s1", {
      title: "Design review",
      started_at: START,
      ended_at: status === "ended" ? "2026-12-15T10:30:00.000Z" : null,
      transcript,
    }),
  };
}

describe("a server meeting as a conversation", () => {
  it("turns events into messages: hints speak as the assistant, the user's replies as the candidate, observations not at all", () => {
    const meeting = meetingFromDetail(
      detail([
        { id: "e1", kind: "transcript", content: "Why Rust?", created_at: "2026-12-15T10:01:00.000Z" },
        { id: "o1", kind: "observation", content: '{"kind":"visible_answer","latency_ms":812}', created_at: START },
        { id: null, kind: "candidate", content: "Memory safety.", created_at: "not a time" },
        { id: "e3", kind: "hint", content: "Mention the borrow checker", created_at: "2026-12-15T10:01:02.000Z" },
      ]),
    );
    expect(meeting.messages).toEqual([
      { id: "e1", role: "user", content: "Why Rust?", timestamp: Date.parse("2026-12-15T10:01:00.000Z") },
      {
        id: "s1_evt_2",
        role: "user",
        content: "Memory safety.",
        timestamp: Date.parse(START) + 2,
        speaker: "candidate",
      },
      {
        id: "e3",
        role: "assistant",
        content: "Mention the borrow checker",
        timestamp: Date.parse("2026-12-15T10:01:02.000Z"),
      },
    ]);
    expect(meeting.messages.map((message) => speakerKey(message, "server"))).toEqual([
      "session.speaker.them",
      "session.you",
      "session.speaker.hint",
    ]);
    expect(meeting).toMatchObject({ title: "Design review", origin: "server", live: false });
  });

  it("shows the whole transcript as one message when the user's side was not recorded", () => {
    const meeting = meetingFromDetail(
      detail([{ id: "e1", kind: "transcript", content: "Hello", created_at: START }], "Interviewer: Hello", "active"),
    );
    expect(meeting.messages).toEqual([
      { id: "s1_transcript", role: "user", content: "Interviewer: Hello", timestamp: Date.parse(START) },
    ]);
    expect(meeting.live).toBe(true);
  });

  it("names a local user message as the user and anything else as the system", () => {
    const local = meetingFromLocal({
      id: "c1",
      title: "Notes",
      createdAt: 1,
      updatedAt: 2,
      messages: [
        { id: "m1", role: "user", content: "hi", timestamp: 1 },
        { id: "m2", role: "system", content: "setup", timestamp: 2 },
      ],
    });
    expect(local.messages.map((message) => speakerKey(message, "local"))).toEqual(["session.you", "session.system"]);
  });
});

describe("loading a meeting", () => {
  const found = { id: "x" } as Meeting;

  it.each([
    ["server", ["server"]],
    ["local", ["local", "server"]],
  ] as const)("opened from %s asks %j", async (openedFrom, asked) => {
    const calls: string[] = [];
    const store = (name: string, answer: Meeting | null) => async () => {
      calls.push(name);
      return answer;
    };
    const meeting = await loadMeeting("x", openedFrom, {
      server: store("server", found),
      local: store("local", null),
    });
    expect(meeting).toBe(found);
    expect(calls).toEqual(asked);
  });

  it("falls back past a failing store, skips the service when signed out, and reports nothing found", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const failing = async () => Promise.reject(new Error("offline"));
    expect(await loadMeeting("x", "server", { server: failing, local: async () => found })).toBe(found);
    expect(await loadMeeting("x", "server", { server: null, local: async () => null })).toBeNull();
  });
});

describe("export", () => {
  it.each([
    ["Design review: round 2!", "Design review round 2.md"],
    ["?!…:;", "Quillora.md"],
    ["   ", "Quillora.md"],
    ["Собеседование в Яндекс / финал", "Собеседование в Яндекс  финал.md"],
    ["a".repeat(100), `${"a".repeat(80)}.md`],
    ["../../etc/passwd", "etcpasswd.md"],
  ])("names %j as %j", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });

  it("writes the title, the times, the count and every message", () => {
    const meeting = meetingFromLocal({
      id: "c1",
      title: "Notes",
      createdAt: 1,
      updatedAt: 2,
      messages: [
        { id: "m1", role: "user", content: "First", timestamp: 1 },
        { id: "m2", role: "assistant", content: "Second\nline", timestamp: 2 },
      ],
    });
    const speaker = (message: { role: string }) => message.role.toUpperCase();
    expect(meetingMarkdown(meeting, speaker, (ms) => `t${ms}`)).toBe(
      "# Notes\n\n**Created:** t1\n**Updated:** t2\n**Messages:** 2\n\n---\n\n## USER: First\n\n## ASSISTANT: Second\nline\n",
    );
    expect(copiedText(meeting.messages, speaker)).toBe("USER: First\nASSISTANT: Second\nline");
  });
});
