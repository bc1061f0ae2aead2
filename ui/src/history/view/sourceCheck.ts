// The passage behind an answer or a search result, checked again before it is
// highlighted: the service must still vouch for it, and the meeting's own
// text must hold the quote exactly where the source says.
import type { ServiceCall } from "../../account";
import { isInvalidLiveSource, resolveLiveSource } from "../../answers";
import { BackendHttpError } from "../../service";
import type { SessionDetail } from "../meetings/sessionsApi";
import { meetingSource, type MemoryItem } from "../review/reviewApi";

/** What the view was opened with: a live answer's source token or a search result. */
export type SourceRequest = { kind: "live"; token: string } | { kind: "meeting"; item: MemoryItem };

export type SourceStatus =
  | { status: "checking" }
  | { status: "confirmed"; before: string; quote: string; after: string; at: string | null }
  | { status: "unavailable" }
  | { status: "failed" };

type QuestionSource = { eventId: string; quote: string; at: string | null };

const CONTEXT_CODE_POINTS = 120;

function confirmed(text: string[], start: number, end: number, at: string | null): SourceStatus {
  return {
    status: "confirmed",
    before: text.slice(Math.max(0, start - CONTEXT_CODE_POINTS), start).join(""),
    quote: text.slice(start, end).join(""),
    after: text.slice(end, end + CONTEXT_CODE_POINTS).join(""),
    at,
  };
}

const sameTime = (a: string | null, b: string) => a === null || a === b || Date.parse(a) === Date.parse(b);

/** A live answer's "question" source: the event must be a transcript event with the same words and time. */
export function confirmQuestionSource(source: QuestionSource, detail: SessionDetail): SourceStatus {
  const event = detail.events.find((candidate) => candidate.id === source.eventId);
  if (!event || event.kind !== "transcript" || event.content !== source.quote || !sameTime(source.at, event.created_at))
    return { status: "unavailable" };
  const text = [...event.content];
  return confirmed(text, 0, text.length, event.created_at);
}

/** A search result: the code-point range of the event (or of the whole transcript) must equal the quote. */
export function confirmMeetingSource(item: MemoryItem, detail: SessionDetail): SourceStatus {
  const content =
    item.event_id === null
      ? detail.note?.transcript
      : detail.events.find((candidate) => candidate.id === item.event_id)?.content;
  if (content === undefined) return { status: "unavailable" };
  const text = [...content];
  if (item.start < 0 || item.end > text.length || text.slice(item.start, item.end).join("") !== item.quote)
    return { status: "unavailable" };
  return confirmed(text, item.start, item.end, item.at);
}

/** Asks the service about the source, then matches it against the meeting as loaded now. */
export async function checkSource(
  call: ServiceCall,
  request: SourceRequest,
  loadDetail: () => Promise<SessionDetail>,
): Promise<SourceStatus> {
  try {
    if (request.kind === "live") {
      const source = await resolveLiveSource(call, request.token);
      return source.relation === "question"
        ? confirmQuestionSource(source, await loadDetail())
        : { status: "unavailable" };
    }
    const item = await meetingSource(call, request.item);
    if (item.session_id !== request.item.session_id || item.quote !== request.item.quote)
      return { status: "unavailable" };
    return confirmMeetingSource(item, await loadDetail());
  } catch (error) {
    const gone =
      (error instanceof BackendHttpError && (error.status === 404 || error.status === 409)) ||
      isInvalidLiveSource(error);
    return { status: gone ? "unavailable" : "failed" };
  }
}
