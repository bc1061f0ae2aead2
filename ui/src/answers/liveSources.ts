// The sources a prose answer rests on: the service lists, for each claim, the
// part of the call or the profile fact behind it. A list is trusted only when
// every entry is well formed and it was received in order for exactly the text
// that was shown; anything else leaves the answer without sources.
import type { ServiceCall } from "../account";
import { codePoints, type Fields, isRecord } from "../shell/shapes";
import { isUuid, randomUuid } from "../shell/uuid";

export type QuestionSource = {
  relation: "question";
  token: string;
  eventId: string;
  version: string;
  quote: string;
  at: string | null;
};

export type ProfileFactSource = {
  relation: "profile_fact";
  token: string;
  profileId: string;
  profileRevision: number;
  profileName: string;
  factId: string;
  factVersion: string;
  quote: string;
  answerExcerpt: string;
  originalQuote?: string;
};

export type LiveSource = QuestionSource | ProfileFactSource;

/** What a prose answer is asked with; the service's answer adds the generation, digest and sources. */
export type LiveSourceBinding = {
  ownerId: string;
  sessionId: string;
  requestId: string;
  generationId?: string;
  answerDigest?: string;
  sources?: LiveSource[];
};

const MAX_TOKEN_LENGTH = 2048;
const MAX_QUOTE_LENGTH = 16_000;
const MAX_FACT_ID_LENGTH = 64;
const MAX_SOURCES = 32;
const MAX_ANSWER_BYTES = 96 * 1024;
const DIGEST = /^[0-9a-f]{64}$/;
const VERSION = /^[0-9a-fA-F]{64}$/;
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})$/;

export function newLiveSourceBinding(ownerId: string, sessionId: string): LiveSourceBinding {
  return { ownerId, sessionId, requestId: randomUuid() };
}

const isText = (value: unknown, maxLength = Infinity): value is string =>
  typeof value === "string" && value !== "" && codePoints(value) <= maxLength;
const isQuote = (value: unknown): value is string => isText(value, MAX_QUOTE_LENGTH) && value.trim() !== "";
const isVersion = (value: unknown): value is string => typeof value === "string" && VERSION.test(value);
const isTime = (value: unknown): value is string =>
  typeof value === "string" && ISO_TIME.test(value) && !Number.isNaN(Date.parse(value));

/** The service's "live-answer-sources" payload, or null when any part of it breaks the rules. */
export function parseLiveSourceBinding(payload: unknown): LiveSourceBinding | null {
  if (!isRecord(payload)) return null;
  const { ownerId, sessionId, requestId, generationId, answerDigest, sources } = payload;
  if (!isText(ownerId) || !isText(sessionId) || !isUuid(requestId) || !isUuid(generationId)) return null;
  if (typeof answerDigest !== "string" || !DIGEST.test(answerDigest)) return null;
  if (!Array.isArray(sources) || sources.length < 1 || sources.length > MAX_SOURCES) return null;
  const parsed = sources.map(parseLiveSource);
  if (parsed.some((source) => source === null)) return null;
  const valid = parsed as LiveSource[];
  if (new Set(valid.map(identityOf)).size !== valid.length) return null;
  return { ownerId, sessionId, requestId, generationId, answerDigest, sources: valid };
}

const identityOf = (source: LiveSource) =>
  source.relation === "question" ? `question:${source.eventId}` : `profile_fact:${source.profileId}:${source.factId}`;

function parseLiveSource(value: unknown): LiveSource | null {
  if (!isRecord(value) || !isText(value.token, MAX_TOKEN_LENGTH) || !isQuote(value.quote)) return null;
  if (value.relation === "question") return parseQuestionSource(value, value.token, value.quote);
  if (value.relation === "profile_fact") return parseProfileFactSource(value, value.token, value.quote);
  return null;
}

function parseQuestionSource({ eventId, version, at }: Fields, token: string, quote: string): QuestionSource | null {
  if (!isUuid(eventId) || !isVersion(version) || (at !== null && !isTime(at))) return null;
  return { relation: "question", token, eventId, version, quote, at };
}

function parseProfileFactSource(fields: Fields, token: string, quote: string): ProfileFactSource | null {
  const { profileId, profileRevision, profileName, factId, factVersion, answerExcerpt, originalQuote } = fields;
  if (!isUuid(profileId) || typeof profileRevision !== "number" || !Number.isInteger(profileRevision)) return null;
  if (profileRevision < 1 || !isText(profileName) || !isText(factId, MAX_FACT_ID_LENGTH)) return null;
  if (!isVersion(factVersion) || !isQuote(answerExcerpt)) return null;
  if (originalQuote !== undefined && originalQuote !== null && typeof originalQuote !== "string") return null;
  return {
    relation: "profile_fact",
    token,
    profileId,
    profileRevision,
    profileName,
    factId,
    factVersion,
    quote,
    answerExcerpt,
    ...(typeof originalQuote === "string" ? { originalQuote } : {}),
  };
}

const INVALID_LIVE_SOURCE = "Invalid live source";

/** The service answered for a source with something other than the source the token names. */
export const isInvalidLiveSource = (error: unknown) => error instanceof Error && error.message === INVALID_LIVE_SOURCE;

/** One source as the service resolves it now; it must be the one the token names. */
export async function resolveLiveSource(call: ServiceCall, token: string): Promise<LiveSource> {
  const answer = await call<unknown>("/api/live-answer-sources/resolve", { method: "POST", body: { token } });
  const source = parseLiveSource(answer);
  if (!source || source.token !== token) throw new Error(INVALID_LIVE_SOURCE);
  return source;
}

/**
 * Follows one prose answer's stream and decides whether its source list may be shown: text first, one
 * finish with "stop", then one source list, no error at any time, no text after the finish or the list,
 * and at most 96 KiB of text; at the end the list must match the request and the exact text.
 */
export class LiveSourceReceipt {
  private text = "";
  private bytes = 0;
  private finished = false;
  private received: LiveSourceBinding | null = null;
  private broken = false;

  constructor(private readonly binding: LiveSourceBinding) {}

  addText(piece: string): void {
    if (this.finished || this.received) this.broken = true;
    this.text += piece;
    this.bytes += new TextEncoder().encode(piece).byteLength;
  }

  finish(reason: string): void {
    if (this.finished || reason !== "stop" || this.text === "" || this.received) this.broken = true;
    this.finished = true;
  }

  addSources(payload: unknown): void {
    const binding = parseLiveSourceBinding(payload);
    if (!this.finished || this.received || !binding) this.broken = true;
    this.received = binding;
  }

  fail(): void {
    this.broken = true;
  }

  /** The received binding when everything holds, else null (the answer then shows no sources). */
  async check(): Promise<LiveSourceBinding | null> {
    const received = this.received;
    if (this.broken || !received || this.text.trim() === "" || this.bytes > MAX_ANSWER_BYTES) return null;
    const { ownerId, sessionId, requestId } = this.binding;
    if (received.ownerId !== ownerId || received.sessionId !== sessionId || received.requestId !== requestId)
      return null;
    const paragraphs = new Set(
      this.text
        .trim()
        .split(/\n\s*\n/)
        .map((paragraph) => paragraph.trim()),
    );
    const excerptsFound = (received.sources ?? []).every(
      (source) => source.relation !== "profile_fact" || paragraphs.has(source.answerExcerpt),
    );
    if (!excerptsFound || (await sha256Hex(this.text)) !== received.answerDigest) return null;
    return received;
  }
}

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}
