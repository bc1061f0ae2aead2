// A service meeting as the service lists it: a half-hour call on 15 December, changed as a test needs.
import type { ServerNote, ServerSession } from "../sessionsApi";

export const serverSession = (id: string, changes: Partial<ServerSession> = {}): ServerSession => ({
  id,
  mode: "general",
  status: "ended",
  created_at: "2026-12-15T17:59:00.000Z",
  updated_at: "2026-12-15T18:30:00.000Z",
  title: "",
  ...changes,
});

export const serverNote = (id: string, changes: Partial<ServerNote> = {}): ServerNote => ({
  id,
  title: "",
  started_at: "2026-12-15T18:00:00.000Z",
  ended_at: "2026-12-15T18:30:00.000Z",
  duration_ms: 1_800_000,
  transcript: "",
  summary: null,
  created_at: "2026-12-15T17:59:00.000Z",
  updated_at: "2026-12-15T18:30:00.000Z",
  ...changes,
});
