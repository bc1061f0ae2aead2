// One meeting as the view shows it, whichever store it came from: the
// service's session (events, or its whole transcript) or a local conversation.
import type { LocalConversation } from "../db/conversations";
import { isLocalScreenArtifact, type ScreenArtifact } from "../db/screenRevision";
import type { ServerEvent, SessionDetail } from "../meetings/sessionsApi";

export type MeetingOrigin = "server" | "local";

export type MeetingMessage = {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  timestamp: number;
  speaker?: "candidate";
};

export type Meeting = {
  id: string;
  title: string;
  origin: MeetingOrigin;
  createdAt: number;
  updatedAt: number;
  live: boolean;
  messages: MeetingMessage[];
  /** The service's record of the call (server meetings only). */
  detail?: SessionDetail;
  /** A screen task solved outside a call (local meetings only; the service lists a call's own). */
  screenArtifact?: ScreenArtifact;
};

const millis = (iso: string | null | undefined) => {
  const value = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(value) ? value : null;
};

function eventMessage(sessionId: string, start: number, event: ServerEvent, index: number): MeetingMessage {
  return {
    id: event.id ?? `${sessionId}_evt_${index}`,
    role: event.kind === "hint" ? "assistant" : "user",
    content: event.content,
    timestamp: millis(event.created_at) ?? start + index,
    ...(event.kind === "candidate" ? { speaker: "candidate" as const } : {}),
  };
}

export function meetingFromDetail(detail: SessionDetail): Meeting {
  const { session, events, note } = detail;
  const start = millis(note?.started_at) ?? millis(session.created_at) ?? 0;
  const transcriptOnly = !!note?.transcript && !events.some((event) => event.kind === "candidate");
  const messages = transcriptOnly
    ? [{ id: `${session.id}_transcript`, role: "user" as const, content: note.transcript, timestamp: start }]
    : // Call observations (when an answer showed, what failed) are the service's notes, not part of the talk.
      events.flatMap((event, index) =>
        event.kind === "observation" ? [] : [eventMessage(session.id, start, event, index)],
      );
  const live = session.status ? session.status !== "ended" : !note?.ended_at;
  return {
    id: session.id,
    title: note?.title || session.title,
    origin: "server",
    createdAt: start,
    updatedAt: millis(note?.updated_at) ?? millis(session.updated_at) ?? start,
    live,
    messages,
    detail,
  };
}

export function meetingFromLocal(conversation: LocalConversation): Meeting {
  return {
    id: conversation.id,
    title: conversation.title,
    origin: "local",
    createdAt: conversation.createdAt,
    updatedAt: conversation.updatedAt,
    live: false,
    messages: conversation.messages.map(({ id, role, content, timestamp }) => ({ id, role, content, timestamp })),
    ...(isLocalScreenArtifact(conversation.screenArtifact) ? { screenArtifact: conversation.screenArtifact } : {}),
  };
}

/** The dictionary key naming who said a message. */
export function speakerKey(message: MeetingMessage, origin: MeetingOrigin): string {
  if (message.speaker === "candidate") return "session.you";
  if (message.role === "assistant") return "session.speaker.hint";
  if (message.role === "user") return origin === "server" ? "session.speaker.them" : "session.you";
  return "session.system";
}

export type MeetingStores = {
  server: ((id: string) => Promise<Meeting | null>) | null;
  local: (id: string) => Promise<Meeting | null>;
};

/** Looks the meeting up where it most likely lives first; a failing store counts as not holding it. */
export async function loadMeeting(
  id: string,
  openedFrom: MeetingOrigin,
  stores: MeetingStores,
): Promise<Meeting | null> {
  const server = stores.server;
  const order = openedFrom === "server" ? [server, stores.local] : [stores.local, server];
  for (const store of order) {
    if (!store) continue;
    try {
      const meeting = await store(id);
      if (meeting) return meeting;
    } catch (error) {
      console.warn("Failed to load meeting:", error);
    }
  }
  return null;
}
