// The rows of the meetings list: the service's meetings (one per note) and the
// conversations kept in the local database, with what a row shows.
import {
  displayTitle,
  durationLabel,
  formatMeetingDate,
  formatMeetingTime,
  parseMeetingTime,
  type Translate,
} from "./displayTitle";
import type { LocalConversationSummary } from "../db/conversations";
import { meetingTopic } from "./meetingTopic";
import type { ServerNote, ServerSession } from "./sessionsApi";

export type ServerMeetingRow = {
  source: "server";
  id: string;
  title: string;
  updatedAt: number;
  startedAt: number;
  durationMs: number;
  /** Still going on: its session has not ended (or, without a session status, its note has no end). */
  live: boolean;
  completed: boolean;
  topic: string | null;
};

export type LocalMeetingRow = { source: "local"; id: string; title: string; updatedAt: number };

export type MeetingRow = ServerMeetingRow | LocalMeetingRow;

export type RowLabels = { title: string; date: string; time: string; duration: string | null };

function serverRow(note: ServerNote, session: ServerSession | undefined): ServerMeetingRow {
  const startedAt = parseMeetingTime(note.started_at) ?? parseMeetingTime(note.created_at) ?? 0;
  const status = session?.status ?? null;
  return {
    source: "server",
    id: note.id,
    title: note.title,
    updatedAt: parseMeetingTime(note.updated_at) ?? startedAt,
    startedAt,
    durationMs: note.duration_ms,
    live: status === null ? note.ended_at === null : status !== "ended",
    completed: status === "ended",
    topic: meetingTopic(note.transcript),
  };
}

/** One row per note, newest first. */
export function serverRows(sessions: ServerSession[], notes: ServerNote[]): ServerMeetingRow[] {
  const sessionsById = new Map(sessions.map((session) => [session.id, session]));
  return notes.map((note) => serverRow(note, sessionsById.get(note.id))).sort((a, b) => b.updatedAt - a.updatedAt);
}

export function localRows(conversations: LocalConversationSummary[]): LocalMeetingRow[] {
  return conversations.map(({ id, title, updatedAt }) => ({ source: "local", id, title, updatedAt }));
}

/** When the meeting began; a local conversation is dated by its last change. */
const meetingStart = (row: MeetingRow) => (row.source === "server" ? row.startedAt : row.updatedAt);

export function rowLabels(row: MeetingRow, t: Translate, locale: string): RowLabels {
  const startedAt = meetingStart(row);
  const server = row.source === "server";
  return {
    title: displayTitle({ title: row.title, startedAt, topic: server ? row.topic : null }, t, locale),
    date: formatMeetingDate(startedAt, locale),
    time: formatMeetingTime(startedAt, locale),
    duration: server ? durationLabel(row.durationMs, t) : null,
  };
}
