import { describe, expect, it } from "vitest";
import { localRows, rowLabels, serverRows } from "../meetingRows";
import { serverNote, serverSession } from "./serverFixtures";

const showKey = (key: string, options?: Record<string, unknown>) =>
  [key, options?.count, options?.topic].filter((part) => part !== undefined).join("|");

describe("rows of the service's meetings", () => {
  it.each([
    ["an active session, even when its note has an end", "active", "2026-12-15T18:30:00.000Z", true, false],
    ["an ended session, even when its note has no end", "ended", null, false, true],
    ["no status and a note without an end", null, null, true, false],
    ["no status and a note with an end", null, "2026-12-15T18:30:00.000Z", false, false],
  ])("%s", (_, status, endedAt, live, completed) => {
    const [row] = serverRows([serverSession("s1", { status })], [serverNote("s1", { ended_at: endedAt })]);
    expect(row).toMatchObject({ live, completed });
  });

  it("judges a note without a session by its end", () => {
    const [row] = serverRows([serverSession("other", { status: "active" })], [serverNote("s1", { ended_at: null })]);
    expect(row).toMatchObject({ live: true, completed: false });
  });

  it("carries the note's times, duration and topic, newest change first", () => {
    const rows = serverRows(
      [],
      [
        serverNote("older", { updated_at: "2026-12-14T10:00:00.000Z" }),
        serverNote("newer", {
          started_at: null,
          updated_at: "2026-12-16T10:00:00.000Z",
          duration_ms: 42_000,
          transcript: "Interviewer: Hi.\nInterviewer: Почему Kafka?",
        }),
      ],
    );
    expect(rows.map((row) => row.id)).toEqual(["newer", "older"]);
    expect(rows[0]).toEqual({
      source: "server",
      id: "newer",
      title: "",
      updatedAt: Date.parse("2026-12-16T10:00:00.000Z"),
      startedAt: Date.parse("2026-12-15T17:59:00.000Z"),
      durationMs: 42_000,
      live: false,
      completed: false,
      topic: "Kafka",
    });
  });
});

describe("what a row shows", () => {
  it("names an untitled service meeting by its topic and shows its duration", () => {
    const [row] = serverRows([], [serverNote("s1", { transcript: "Why Rust?", duration_ms: 125_000 })]);
    expect(rowLabels(row, showKey, "en-US")).toMatchObject({
      title: "session.untitledCallTopic|Rust",
      duration: "dashboard.sessions.duration.minutes|2",
    });
  });

  it("dates a local conversation by its last change and gives it no duration", () => {
    const updatedAt = new Date(2026, 11, 15, 9, 30).getTime();
    const [row] = localRows([{ id: "c1", title: "Saved answers", updatedAt }]);
    expect(row).toEqual({ source: "local", id: "c1", title: "Saved answers", updatedAt });
    expect(rowLabels(row, showKey, "en-US")).toEqual({
      title: "Saved answers",
      date: "Dec 15",
      time: "9:30 AM",
      duration: null,
    });
  });
});
