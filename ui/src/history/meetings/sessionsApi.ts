// The service's meetings: sessions with their notes, one meeting's events,
// summaries and screen-task solutions. Answers are checked on arrival, so a
// malformed one fails here with the place it broke instead of later in a page.
import type { ServiceCall } from "../../account";
import { BackendHttpError } from "../../service";
import type { ScreenArtifact, ScreenRevision, ScreenRevisionChange } from "../db/screenRevision";
import { isFiniteNumber, isOneOf, isRecord, isString } from "../../shell/shapes";

export type ServerSession = {
  id: string;
  mode: string;
  /** "active" or "ended"; null when the service did not say. */
  status: string | null;
  created_at: string;
  updated_at: string;
  title: string;
};

export type ServerNote = {
  id: string;
  title: string;
  started_at: string | null;
  ended_at: string | null;
  duration_ms: number;
  transcript: string;
  summary: string | null;
  created_at: string;
  updated_at: string;
};

export type ServerEvent = {
  id: string | null;
  /** "transcript", "candidate", "hint" or "observation". */
  kind: string;
  content: string;
  created_at: string;
};

export type SessionDetail = { session: ServerSession; events: ServerEvent[]; note: ServerNote | null };

export type SessionList = { sessions: ServerSession[]; notes: ServerNote[] };

export type SummaryTemplate = "general" | "interview" | "sales" | "meeting";

export type SummaryResult = { note: ServerNote; template: string };

type Decode<T> = (value: unknown, at: string) => T;

function malformed(at: string): never {
  throw new BackendHttpError(502, `Malformed service answer at ${at}`);
}

const checked =
  <T>(is: (value: unknown) => value is T): Decode<T> =>
  (value, at) =>
    is(value) ? value : malformed(at);

const fields = checked(isRecord);

const text = checked(isString);

const optionalText: Decode<string | null> = (value, at) =>
  value === undefined || value === null ? null : text(value, at);

const number = checked(isFiniteNumber);

const listOf =
  <T>(item: Decode<T>): Decode<T[]> =>
  (value, at) =>
    Array.isArray(value) ? value.map((entry, index) => item(entry, `${at}[${index}]`)) : malformed(at);

const session: Decode<ServerSession> = (value, at) => {
  const f = fields(value, at);
  return {
    id: text(f.id, `${at}.id`),
    mode: text(f.mode, `${at}.mode`),
    status: optionalText(f.status, `${at}.status`),
    created_at: text(f.created_at, `${at}.created_at`),
    updated_at: text(f.updated_at, `${at}.updated_at`),
    title: optionalText(f.title, `${at}.title`) ?? "",
  };
};

const note: Decode<ServerNote> = (value, at) => {
  const f = fields(value, at);
  return {
    id: text(f.id, `${at}.id`),
    title: optionalText(f.title, `${at}.title`) ?? "",
    started_at: optionalText(f.started_at, `${at}.started_at`),
    ended_at: optionalText(f.ended_at, `${at}.ended_at`),
    duration_ms: number(f.duration_ms, `${at}.duration_ms`),
    transcript: optionalText(f.transcript, `${at}.transcript`) ?? "",
    summary: optionalText(f.summary, `${at}.summary`),
    created_at: text(f.created_at, `${at}.created_at`),
    updated_at: text(f.updated_at, `${at}.updated_at`),
  };
};

const event: Decode<ServerEvent> = (value, at) => {
  const f = fields(value, at);
  return {
    id: optionalText(f.id, `${at}.id`),
    kind: text(f.kind, `${at}.kind`),
    content: text(f.content, `${at}.content`),
    created_at: text(f.created_at, `${at}.created_at`),
  };
};

const SCREEN_ACTIONS = ["initial", "clarify", "alternate"] as const;

const revisionChange: Decode<ScreenRevisionChange> = (value, at) => {
  const f = fields(value, at);
  const action = isOneOf(f.action, SCREEN_ACTIONS) ? f.action : malformed(`${at}.action`);
  return action === "clarify" ? { action, text: text(f.text, `${at}.text`) } : { action };
};

const revision: Decode<ScreenRevision> = (value, at) => {
  const f = fields(value, at);
  return {
    revision: number(f.revision, `${at}.revision`),
    requestId: text(f.requestId, `${at}.requestId`),
    createdAt: text(f.createdAt, `${at}.createdAt`),
    fullText: text(f.fullText, `${at}.fullText`),
    change: revisionChange(f.change, `${at}.change`),
  };
};

const artifact: Decode<ScreenArtifact> = (value, at) => {
  const f = fields(value, at);
  const source = fields(f.source, `${at}.source`);
  return {
    artifactId: text(f.artifactId, `${at}.artifactId`),
    source: {
      frameCount: number(source.frameCount, `${at}.source.frameCount`),
      comment: text(source.comment, `${at}.source.comment`),
    },
    revisions: listOf(revision)(f.revisions, `${at}.revisions`),
  };
};

const sessionPath = (id: string) => `/api/sessions/${encodeURIComponent(id)}`;

export async function listSessions(call: ServiceCall): Promise<SessionList> {
  const answer = fields(await call<unknown>("/api/sessions"), "answer");
  return {
    sessions: listOf(session)(answer.sessions, "sessions"),
    notes: listOf(note)(answer.notes, "notes"),
  };
}

export async function getSession(call: ServiceCall, id: string): Promise<SessionDetail> {
  const answer = fields(await call<unknown>(sessionPath(id)), "answer");
  return {
    session: session(answer.session, "session"),
    events: listOf(event)(answer.events, "events"),
    note: answer.note === undefined || answer.note === null ? null : note(answer.note, "note"),
  };
}

export async function deleteSession(call: ServiceCall, id: string): Promise<boolean> {
  const answer = fields(await call<unknown>(sessionPath(id), { method: "DELETE" }), "answer");
  return answer.deleted === true;
}

/** A new summary note; without a template the service picks one from the session's mode. */
export async function summarizeSession(
  call: ServiceCall,
  id: string,
  template?: SummaryTemplate,
): Promise<SummaryResult> {
  const query = template ? `?template=${encodeURIComponent(template)}` : "";
  const answer = fields(await call<unknown>(`${sessionPath(id)}/summary${query}`, { method: "POST" }), "answer");
  return { note: note(answer.note, "note"), template: text(answer.template, "template") };
}

/** The meeting's screen-task solutions; a 404 means it has none. */
export async function listScreenArtifacts(call: ServiceCall, id: string): Promise<ScreenArtifact[]> {
  let answer: unknown;
  try {
    answer = await call<unknown>(`${sessionPath(id)}/screen-artifacts`);
  } catch (error) {
    if (error instanceof BackendHttpError && error.status === 404) return [];
    throw error;
  }
  return listOf(artifact)(fields(answer, "answer").artifacts, "artifacts");
}
