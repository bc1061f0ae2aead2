// The review calls of the service: a meeting's debrief with its marks, grading
// and practice, the call debrief and the mock answer, and the search across
// meetings. Answers are checked here, so a malformed one is an error at the
// call and never a crash later in a page.
import type { ServiceCall } from "../../account";
import { BackendHttpError } from "../../service";
import {
  codePoints,
  type Fields,
  isFiniteNumber,
  isListOf,
  isOffset,
  isOneOf,
  isRecord,
  isString,
  isStringList,
  isStringOrNull,
} from "../../shell/shapes";

export const MAX_QUERY_CHARS = 300;
export const MAX_ASK_MEETINGS = 5;
export const MAX_PRACTICE_ANSWER_CHARS = 4000;
export const MAX_SEARCH_OFFSET = 500;
export const MAX_SCORE = 10;

export type Mark = "answered" | "weak" | "missed";
export const MARKS: readonly Mark[] = ["answered", "weak", "missed"];

export type DebriefNote = { good: string; missing: string; better: string; cv_refs: string[] };
export type DebriefItem = {
  id: string;
  question: string;
  hint: string | null;
  candidate_answer: string | null;
  at: string;
  mark: Mark | null;
  note: DebriefNote | null;
};
export type WeakSpot = { theme: string; why: string; question_ids: string[] };
export type PracticeItem = {
  id: string;
  theme: string;
  kind: "repeat" | "similar";
  question: string;
  focus: string[];
  source_question_id: string | null;
};
export type Practice = { created_at: string; items: PracticeItem[] };
export type Debrief = {
  session_id: string;
  can_assess_practice: boolean;
  candidate_side: boolean;
  items: DebriefItem[];
  weak_spots: WeakSpot[];
  summary: string | null;
  graded_at: string | null;
  stale: boolean;
  practice: Practice | null;
};

export type Verdict = "better" | "same" | "worse" | "no_baseline";
export type PracticeAssessment = {
  score: number;
  verdict: Verdict;
  worked: string;
  missing: string;
  better: string;
  cv_refs: string[];
};

export type CallDebrief = { score: number | null; summary: string | null; strengths: string[]; improvements: string[] };
export type MockAnswer = {
  score: number | null;
  assessment: string | null;
  strengths: string[];
  improvements: string[];
  ideal_answer: string | null;
  follow_up: string | null;
};

export type MemorySourceKind = "call_audio" | "candidate_audio" | "recording_transcript";
export type MemoryItem = {
  id: string;
  session_id: string;
  event_id: string | null;
  version: string;
  start: number;
  end: number;
  quote: string;
  at: string | null;
  session_started_at: string;
  source: MemorySourceKind;
  title: string;
};
export type MemoryLocator = Pick<MemoryItem, "session_id" | "event_id" | "version" | "start" | "end">;
export type SearchPage = { items: MemoryItem[]; next_offset: number | null; window_limited: boolean };
export type AskStatus = "answered" | "insufficient_evidence" | "sources_changed";
export type AskBlock = { text: string; citation_ids: string[] };
export type AskAnswer = { status: AskStatus; blocks: AskBlock[]; citations: MemoryItem[] };

/** The service has no such route (a 404 without a code): the feature is not available there. */
export class FeatureUnavailableError extends BackendHttpError {
  constructor(message: string) {
    super(404, message);
    this.name = "FeatureUnavailableError";
  }
}

/** The practice set was replaced after it was shown (409 "practice_set_changed"). */
export class PracticeSetChangedError extends BackendHttpError {
  constructor(message: string) {
    super(409, message, "practice_set_changed");
    this.name = "PracticeSetChangedError";
  }
}

export const isTooLong = (text: string, max: number) => codePoints(text) > max;

// ---- requests ----

async function send(call: ServiceCall, path: string, method = "GET", body?: unknown): Promise<unknown> {
  try {
    return await call<unknown>(path, body === undefined ? { method } : { method, body });
  } catch (error) {
    if (error instanceof BackendHttpError && !error.code && error.status === 404)
      throw new FeatureUnavailableError(error.message);
    if (error instanceof BackendHttpError && error.code === "practice_set_changed" && error.status === 409)
      throw new PracticeSetChangedError(error.message);
    throw error;
  }
}

const invalid = (what: string) => new BackendHttpError(502, `Invalid ${what}`);

/** Refuses text the service would refuse, before any call: empty or longer than `max` code points. */
function checkedText(text: string, max: number, what: string): string {
  const trimmed = text.trim();
  if (!trimmed || isTooLong(trimmed, max)) throw new RangeError(`The ${what} must be 1 to ${max} characters`);
  return trimmed;
}

// ---- shapes ----

const isNote = (value: unknown): value is DebriefNote =>
  isRecord(value) &&
  isString(value.good) &&
  isString(value.missing) &&
  isString(value.better) &&
  isStringList(value.cv_refs);

const isDebriefItem = (value: unknown): value is DebriefItem =>
  isRecord(value) &&
  isString(value.id) &&
  isString(value.question) &&
  isStringOrNull(value.hint) &&
  isStringOrNull(value.candidate_answer) &&
  isString(value.at) &&
  (value.mark === null || isOneOf(value.mark, MARKS)) &&
  (value.note === null || isNote(value.note));

const isWeakSpot = (value: unknown): value is WeakSpot =>
  isRecord(value) && isString(value.theme) && isString(value.why) && isStringList(value.question_ids);

const isPracticeItem = (value: unknown): value is PracticeItem =>
  isRecord(value) &&
  isString(value.id) &&
  isString(value.theme) &&
  isOneOf(value.kind, ["repeat", "similar"] as const) &&
  isString(value.question) &&
  isStringList(value.focus) &&
  isStringOrNull(value.source_question_id);

const isPractice = (value: unknown): value is Practice =>
  isRecord(value) && isString(value.created_at) && isListOf(value.items, isPracticeItem);

function parseDebrief(value: unknown): Debrief {
  if (
    !isRecord(value) ||
    !isString(value.session_id) ||
    typeof value.can_assess_practice !== "boolean" ||
    typeof value.candidate_side !== "boolean" ||
    !isListOf(value.items, isDebriefItem) ||
    !isListOf(value.weak_spots, isWeakSpot) ||
    !isStringOrNull(value.summary) ||
    !isStringOrNull(value.graded_at) ||
    typeof value.stale !== "boolean" ||
    !(value.practice === null || isPractice(value.practice))
  )
    throw invalid("debrief");
  return value as Debrief;
}

function parseAssessment(value: unknown): PracticeAssessment {
  const assessment = isRecord(value) ? value.assessment : undefined;
  if (
    !isRecord(assessment) ||
    typeof assessment.score !== "number" ||
    !(assessment.score >= 0 && assessment.score <= MAX_SCORE) ||
    !isOneOf(assessment.verdict, ["better", "same", "worse", "no_baseline"] as const) ||
    !isString(assessment.worked) ||
    !isString(assessment.missing) ||
    !isString(assessment.better) ||
    !isStringList(assessment.cv_refs)
  )
    throw invalid("practice assessment");
  return {
    score: Math.round(assessment.score),
    verdict: assessment.verdict,
    worked: assessment.worked,
    missing: assessment.missing,
    better: assessment.better,
    cv_refs: assessment.cv_refs,
  };
}

// The call debrief and the mock answer are shown as they come: scores held to 0..10, blank texts as none.
const score = (value: unknown) => (isFiniteNumber(value) ? Math.min(MAX_SCORE, Math.max(0, value)) : null);
const text = (value: unknown) => (isString(value) && value.trim() ? value : null);
const texts = (value: unknown) =>
  Array.isArray(value) ? value.filter((entry): entry is string => text(entry) !== null) : [];

function record(value: unknown, what: string): Fields {
  if (!isRecord(value)) throw invalid(what);
  return value;
}

const isMemoryItem = (value: unknown): value is MemoryItem =>
  isRecord(value) &&
  isString(value.id) &&
  isString(value.session_id) &&
  isStringOrNull(value.event_id) &&
  isString(value.version) &&
  isOffset(value.start) &&
  isOffset(value.end) &&
  value.end > value.start &&
  isString(value.quote) &&
  codePoints(value.quote) === value.end - value.start &&
  isStringOrNull(value.at) &&
  isString(value.session_started_at) &&
  isOneOf(value.source, ["call_audio", "candidate_audio", "recording_transcript"] as const) &&
  isString(value.title);

function parseSearchPage(value: unknown, offset: number): SearchPage {
  const next = isRecord(value) ? value.next_offset : undefined;
  if (
    !isRecord(value) ||
    !isListOf(value.items, isMemoryItem) ||
    !(next === null || (isOffset(next) && next > offset && next <= MAX_SEARCH_OFFSET)) ||
    typeof value.window_limited !== "boolean"
  )
    throw invalid("search result");
  return { items: value.items, next_offset: next, window_limited: value.window_limited };
}

const isAskBlock = (value: unknown): value is AskBlock =>
  isRecord(value) && isString(value.text) && isStringList(value.citation_ids);

// Every citation comes from a selected meeting, and every block cites at least one of them
// (references to citations the answer does not carry are left out).
function parseAskAnswer(value: unknown, sessionIds: readonly string[]): AskAnswer {
  if (
    !isRecord(value) ||
    !isOneOf(value.status, ["answered", "insufficient_evidence", "sources_changed"] as const) ||
    !isListOf(value.citations, isMemoryItem) ||
    !value.citations.every((citation) => sessionIds.includes(citation.session_id)) ||
    !isListOf(value.blocks, isAskBlock)
  )
    throw invalid("meeting answer");
  const known = new Set(value.citations.map((citation) => citation.id));
  const blocks = value.blocks.map((block) => ({
    text: block.text,
    citation_ids: block.citation_ids.filter((id) => known.has(id)),
  }));
  if (blocks.some((block) => block.citation_ids.length === 0)) throw invalid("meeting answer");
  return { status: value.status, blocks, citations: value.citations };
}

function parseSource(value: unknown, locator: MemoryLocator): MemoryItem {
  if (
    !isMemoryItem(value) ||
    value.session_id !== locator.session_id ||
    value.event_id !== locator.event_id ||
    value.version !== locator.version ||
    value.start !== locator.start ||
    value.end !== locator.end
  )
    throw invalid("meeting source");
  return value;
}

// ---- the calls ----

const debriefPath = (sessionId: string, rest = "") => `/api/sessions/${encodeURIComponent(sessionId)}/debrief${rest}`;
const practiceItemPath = (sessionId: string, itemId: string, action: string) =>
  debriefPath(sessionId, `/practice/${encodeURIComponent(itemId)}/${action}`);

export const getDebrief = async (call: ServiceCall, sessionId: string) =>
  parseDebrief(await send(call, debriefPath(sessionId)));

export const saveMarks = async (call: ServiceCall, sessionId: string, marks: Record<string, Mark | null>) =>
  parseDebrief(await send(call, debriefPath(sessionId, "/marks"), "PUT", { marks }));

export const gradeDebrief = async (call: ServiceCall, sessionId: string) =>
  parseDebrief(await send(call, debriefPath(sessionId, "/grade"), "POST", {}));

/** A new practice set, on the whole meeting or on one of its questions. */
export const createPractice = async (call: ServiceCall, sessionId: string, sourceQuestionId?: string) =>
  parseDebrief(
    await send(
      call,
      debriefPath(sessionId, "/practice"),
      "POST",
      sourceQuestionId === undefined ? {} : { source_question_id: sourceQuestionId },
    ),
  );

/** Throws PracticeSetChangedError when `practiceCreatedAt` is no longer the current set's. */
export async function assessPractice(
  call: ServiceCall,
  sessionId: string,
  itemId: string,
  answer: string,
  practiceCreatedAt: string,
): Promise<PracticeAssessment> {
  const body = {
    answer: checkedText(answer, MAX_PRACTICE_ANSWER_CHARS, "answer"),
    practice_created_at: practiceCreatedAt,
  };
  return parseAssessment(await send(call, practiceItemPath(sessionId, itemId, "assess"), "POST", body));
}

/** A transcription token for a spoken practice answer; the same set rule as `assessPractice`. */
export async function practiceVoiceToken(
  call: ServiceCall,
  sessionId: string,
  itemId: string,
  practiceCreatedAt: string,
): Promise<string> {
  const answer = await send(call, practiceItemPath(sessionId, itemId, "voice-token"), "POST", {
    practice_created_at: practiceCreatedAt,
  });
  const token = isRecord(answer) ? answer.token : undefined;
  if (!isString(token) || !token) throw invalid("voice token");
  return token;
}

export async function callDebrief(
  call: ServiceCall,
  request: { transcript: string; sessionId?: string },
): Promise<CallDebrief> {
  const answer = record(await send(call, "/api/debrief", "POST", request), "call debrief");
  return {
    score: score(answer.score),
    summary: text(answer.summary),
    strengths: texts(answer.strengths),
    improvements: texts(answer.improvements),
  };
}

export async function mockAnswer(
  call: ServiceCall,
  request: { question: string; answer: string; transcript?: string; sessionId?: string },
): Promise<MockAnswer> {
  const answer = record(await send(call, "/api/mock", "POST", request), "mock answer");
  return {
    score: score(answer.score),
    assessment: text(answer.assessment),
    strengths: texts(answer.strengths),
    improvements: texts(answer.improvements),
    ideal_answer: text(answer.ideal_answer),
    follow_up: text(answer.follow_up),
  };
}

/** One page of matches across the user's meetings, newest meetings first. */
export async function searchMeetings(call: ServiceCall, query: string, offset = 0): Promise<SearchPage> {
  if (!isOffset(offset) || offset > MAX_SEARCH_OFFSET) throw new RangeError(`Search offset out of range: ${offset}`);
  const body = { query: checkedText(query, MAX_QUERY_CHARS, "query"), offset };
  return parseSearchPage(await send(call, "/api/memory/search", "POST", body), offset);
}

/** A question answered from the selected meetings only (the user has consented to the search). */
export async function askMeetings(
  call: ServiceCall,
  question: string,
  sessionIds: readonly string[],
): Promise<AskAnswer> {
  const body = {
    question: checkedText(question, MAX_QUERY_CHARS, "question"),
    session_ids: [...sessionIds],
    consent: true,
  };
  if (sessionIds.length === 0 || sessionIds.length > MAX_ASK_MEETINGS || new Set(sessionIds).size !== sessionIds.length)
    throw new RangeError(`Select 1 to ${MAX_ASK_MEETINGS} different meetings`);
  return parseAskAnswer(await send(call, "/api/memory/ask", "POST", body), sessionIds);
}

/** The quoted passage again, checked by the service against the meeting as it is now. */
export async function meetingSource(call: ServiceCall, locator: MemoryLocator): Promise<MemoryItem> {
  const body: MemoryLocator = {
    session_id: locator.session_id,
    event_id: locator.event_id,
    version: locator.version,
    start: locator.start,
    end: locator.end,
  };
  return parseSource(await send(call, "/api/memory/source", "POST", body), locator);
}
