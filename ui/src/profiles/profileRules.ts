// The rules a profile keeps before anything reaches the service: text limits,
// accepted files, how many of each, the user's consent, and the templates a
// new profile starts from.
import type { ConversationMode } from "../live";
import { codePoints } from "../shell/shapes";
import { readItem, removeItem, writeItem } from "../shell/storage";
import type { ProfileFields } from "./profilesApi";

/** Longest texts, in characters. */
export const TEXT_LIMITS = { name: 80, brief: 4_000, about: 30_000, them: 20_000 } as const;
export type LimitedField = keyof typeof TEXT_LIMITS;

export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const MAX_DOCUMENTS = 5;
export const MAX_PROFILES = 10;

export const ACCEPTED_EXTENSIONS = [".pdf", ".txt", ".md"] as const;
/** For the file chooser: the extensions and their types. */
export const ACCEPT_ATTRIBUTE = [...ACCEPTED_EXTENSIONS, "application/pdf", "text/plain", "text/markdown"].join(",");

export type UploadProblem = "tooLarge" | "badType" | "tooMany";

/** Why this file cannot be added to a profile that holds `documentCount` documents; null when it can. */
export function uploadProblem(file: Pick<File, "name" | "size">, documentCount: number): UploadProblem | null {
  if (file.size > MAX_FILE_BYTES) return "tooLarge";
  const name = file.name.toLowerCase();
  if (!ACCEPTED_EXTENSIONS.some((extension) => name.endsWith(extension))) return "badType";
  return documentCount >= MAX_DOCUMENTS ? "tooMany" : null;
}

/** The fields whose text is longer than its limit. */
export const overLimit = (values: ProfileFields): LimitedField[] =>
  (Object.keys(TEXT_LIMITS) as LimitedField[]).filter((field) => codePoints(values[field]) > TEXT_LIMITS[field]);

export const CONSENT_KEY = "quillora.profiles_consent";

/** Whether the user agreed to keep profile data on the service. */
export const hasProfilesConsent = () => readItem(CONSENT_KEY) === "true";

export const setProfilesConsent = (given: boolean) =>
  given ? writeItem(CONSENT_KEY, "true") : removeItem(CONSENT_KEY);

export const TEMPLATES = [
  { id: "interview", mode: "general" },
  { id: "client", mode: "sales" },
  { id: "oneOnOne", mode: "meeting" },
  { id: "defense", mode: "meeting" },
  { id: "blank", mode: "general" },
] as const satisfies readonly { id: string; mode: ConversationMode }[];

export type TemplateId = (typeof TEMPLATES)[number]["id"];

/** The template whose placeholders suit a profile of this mode. */
export function templateOfMode(mode: ConversationMode): TemplateId {
  if (mode === "sales") return "client";
  return mode === "meeting" ? "oneOnOne" : "interview";
}
