// The service's profiles, their documents and the facts of the active one.
// Every field read from an answer is checked on arrival; a malformed answer
// fails here with the place it broke. Fields with a documented default take
// it instead of failing.
import type { ServiceCall } from "../account";
import type { ConversationMode } from "../live";
import { BackendHttpError } from "../service";
import { isFiniteNumber, isOneOf, isRecord, isString, type Fields } from "../shell/shapes";

export const CONVERSATION_MODES: readonly ConversationMode[] = ["coding", "behavioral", "general", "sales", "meeting"];
export const DOCUMENT_ROLES = ["about_me", "about_them", "material"] as const;
export const DOCUMENT_STATUSES = ["ready", "no_text", "too_large", "failed"] as const;
export const FACT_STATUSES = ["extracted", "confirmed", "edited", "rejected"] as const;

export type DocumentRole = (typeof DOCUMENT_ROLES)[number];
export type DocumentStatus = (typeof DOCUMENT_STATUSES)[number];
export type FactStatus = (typeof FACT_STATUSES)[number];

export type ProfileSummary = {
  id: string;
  /** 0 when the service keeps no revision for the profile (it cannot be changed from here then). */
  editRevision: number;
  name: string;
  mode: ConversationMode;
  updatedAt: string;
  lastUsedAt: string | null;
  /** How many documents the profile holds. */
  documents: number;
  active: boolean;
};

export type ProfileDocument = {
  id: string;
  filename: string;
  role: DocumentRole;
  status: DocumentStatus;
  pages: number | null;
  chars: number;
  createdAt: string;
};

export type Profile = Omit<ProfileSummary, "documents"> & {
  brief: string;
  about: string;
  them: string;
  documents: ProfileDocument[];
  /** The part of the profile's materials the prompt takes in, 0 to 1. */
  promptShare: number;
};

/** What the user writes into a profile. */
export type ProfileFields = Pick<Profile, "name" | "mode" | "brief" | "about" | "them">;

export type ProfileList = { profiles: ProfileSummary[]; activeId: string | null };

export type Activation = {
  activeId: string | null;
  /** Character counts of the context the service built from the profile. */
  context: { cv: number; jd: number; knowledge: number };
  promptShare: number;
  /** The mode the service answered; null when it named none. */
  mode: ConversationMode | null;
};

export type Fact = {
  id: string;
  statement: string;
  value: string | null;
  role: string | null;
  project: string | null;
  period: string | null;
  source_quote: string;
  status: FactStatus;
};

export type FactSheet = { facts: Fact[]; extractedAt: string | null; stale: boolean };

type Decode<T> = (value: unknown, at: string) => T;

function malformed(at: string): never {
  throw new BackendHttpError(502, `Malformed service answer at ${at}`);
}

const fields: Decode<Fields> = (value, at) => (isRecord(value) ? value : malformed(at));
const text: Decode<string> = (value, at) => (isString(value) ? value : malformed(at));
const number: Decode<number> = (value, at) => (isFiniteNumber(value) ? value : malformed(at));
const optionalText: Decode<string | null> = (value, at) =>
  value === undefined || value === null ? null : text(value, at);
const optionalNumber: Decode<number | null> = (value, at) =>
  value === undefined || value === null ? null : number(value, at);
const listOf =
  <T>(item: Decode<T>): Decode<T[]> =>
  (value, at) =>
    Array.isArray(value) ? value.map((entry, index) => item(entry, `${at}[${index}]`)) : malformed(at);
const oneOf = <T extends string>(value: unknown, options: readonly T[], fallback: T): T =>
  isOneOf(value, options) ? value : fallback;

const revisionOf = (value: unknown) => (Number.isInteger(value) && (value as number) >= 1 ? (value as number) : 0);
const modeOf = (value: unknown) => oneOf(value, CONVERSATION_MODES, "general");

/** The fields a summary and a full profile share. */
function common(f: Fields, at: string): Omit<ProfileSummary, "documents"> {
  return {
    id: text(f.id, `${at}.id`),
    editRevision: revisionOf(f.editRevision),
    name: text(f.name, `${at}.name`),
    mode: modeOf(f.mode),
    updatedAt: text(f.updatedAt, `${at}.updatedAt`),
    lastUsedAt: optionalText(f.lastUsedAt, `${at}.lastUsedAt`),
    active: f.active === true,
  };
}

const summary: Decode<ProfileSummary> = (value, at) => {
  const f = fields(value, at);
  return { ...common(f, at), documents: number(f.documents, `${at}.documents`) };
};

const profileDocument: Decode<ProfileDocument> = (value, at) => {
  const f = fields(value, at);
  return {
    id: text(f.id, `${at}.id`),
    filename: text(f.filename, `${at}.filename`),
    role: oneOf(f.role, DOCUMENT_ROLES, "material"),
    status: oneOf(f.status, DOCUMENT_STATUSES, "failed"),
    pages: optionalNumber(f.pages, `${at}.pages`),
    chars: number(f.chars, `${at}.chars`),
    createdAt: text(f.createdAt, `${at}.createdAt`),
  };
};

const share = (value: unknown, at: string) => Math.min(1, Math.max(0, number(value, at)));

const profile: Decode<Profile> = (value, at) => {
  const f = fields(value, at);
  return {
    ...common(f, at),
    brief: text(f.brief, `${at}.brief`),
    about: text(f.about, `${at}.about`),
    them: text(f.them, `${at}.them`),
    documents: listOf(profileDocument)(f.documents, `${at}.documents`),
    promptShare: share(f.promptShare, `${at}.promptShare`),
  };
};

const fact: Decode<Fact> = (value, at) => {
  const f = fields(value, at);
  return {
    id: text(f.id, `${at}.id`),
    statement: text(f.statement, `${at}.statement`),
    value: optionalText(f.value, `${at}.value`),
    role: optionalText(f.role, `${at}.role`),
    project: optionalText(f.project, `${at}.project`),
    period: optionalText(f.period, `${at}.period`),
    source_quote: optionalText(f.source_quote, `${at}.source_quote`) ?? "",
    status: oneOf(f.status, FACT_STATUSES, "extracted"),
  };
};

const factSheet: Decode<FactSheet> = (value, at) => {
  const f = fields(value, at);
  return {
    facts: listOf(fact)(f.facts, `${at}.facts`),
    extractedAt: optionalText(f.extractedAt, `${at}.extractedAt`),
    stale: f.stale === true,
  };
};

const profilePath = (id: string) => `/api/profiles/${encodeURIComponent(id)}`;
const profileOf = (answer: unknown) => profile(fields(answer, "answer").profile, "profile");

export async function listProfiles(call: ServiceCall): Promise<ProfileList> {
  const answer = fields(await call<unknown>("/api/profiles"), "answer");
  return {
    profiles: listOf(summary)(answer.profiles, "profiles"),
    activeId: optionalText(answer.activeId, "activeId"),
  };
}

export async function getProfile(call: ServiceCall, id: string): Promise<Profile> {
  return profileOf(await call<unknown>(profilePath(id)));
}

export async function createProfile(call: ServiceCall, values: ProfileFields): Promise<Profile> {
  return profileOf(await call<unknown>("/api/profiles", { method: "POST", body: { ...values, consent: true } }));
}

export async function updateProfile(
  call: ServiceCall,
  id: string,
  values: Partial<ProfileFields>,
  expectedRevision: number,
): Promise<Profile> {
  const body = { ...values, expectedRevision, consent: true };
  return profileOf(await call<unknown>(profilePath(id), { method: "PUT", body }));
}

export async function deleteProfile(call: ServiceCall, id: string, expectedRevision: number): Promise<void> {
  await call<unknown>(`${profilePath(id)}?expectedRevision=${expectedRevision}`, { method: "DELETE" });
}

export async function activateProfile(call: ServiceCall, id: string, expectedRevision: number): Promise<Activation> {
  const answer = fields(
    await call<unknown>(`${profilePath(id)}/activate`, { method: "POST", body: { expectedRevision } }),
    "answer",
  );
  const context = fields(answer.context, "context");
  return {
    activeId: optionalText(answer.activeId, "activeId"),
    context: {
      cv: number(context.cv, "context.cv"),
      jd: number(context.jd, "context.jd"),
      knowledge: number(context.knowledge, "context.knowledge"),
    },
    promptShare: share(answer.promptShare, "promptShare"),
    mode: isOneOf(answer.mode, CONVERSATION_MODES) ? answer.mode : null,
  };
}

/** Sent as multipart/form-data: the file with its name, its role, the revision and the consent. */
export async function uploadDocument(
  call: ServiceCall,
  id: string,
  upload: { file: File; role: DocumentRole; expectedRevision: number },
): Promise<Profile> {
  const form = new FormData();
  form.set("expectedRevision", String(upload.expectedRevision));
  form.set("file", upload.file, upload.file.name);
  form.set("role", upload.role);
  form.set("consent", "true");
  return profileOf(await call<unknown>(`${profilePath(id)}/documents`, { method: "POST", body: form }));
}

export async function deleteDocument(
  call: ServiceCall,
  id: string,
  documentId: string,
  expectedRevision: number,
): Promise<Profile> {
  const path = `${profilePath(id)}/documents/${encodeURIComponent(documentId)}?expectedRevision=${expectedRevision}`;
  return profileOf(await call<unknown>(path, { method: "DELETE" }));
}

export async function getFacts(call: ServiceCall): Promise<FactSheet> {
  return factSheet(await call<unknown>("/api/context/facts"), "answer");
}

export async function saveFacts(call: ServiceCall, facts: Fact[]): Promise<FactSheet> {
  return factSheet(await call<unknown>("/api/context/facts", { method: "PUT", body: { facts } }), "answer");
}

/** Finds the facts again in the active profile's "about" text and its "about me" documents. */
export async function extractFacts(call: ServiceCall): Promise<FactSheet> {
  return factSheet(await call<unknown>("/api/context/facts/extract", { method: "POST" }), "answer");
}
