// The body of POST /api/orchestrate for each kind of answer, and the models the
// user may choose from. Absent values are left out of the body rather than sent
// as null, so the service's defaults apply.
import type { ServiceCall } from "../account";
import { readItem, removeItem, writeItem } from "../shell/storage";

export type AnswerKind = "skeleton" | "prose" | "solution" | "design" | "shot";
export type RefineAction = "shorter" | "deeper" | "alternative";
export type ReasoningLevel = "speed" | "balance" | "accuracy";

export type AnswerHistoryTurn = { role: "interviewer" | "assistant" | "candidate"; text: string; utteranceId?: string };

export type AnswerRequestInput = {
  kind: AnswerKind;
  /** The conversation mode of the selected system prompt: "coding", "behavioral", "general", "sales" or "meeting". */
  mode: string;
  /** The question text. */
  transcript: string;
  sessionId?: string | null;
  /** The utterance key that identifies the question. */
  utteranceId?: string | null;
  /** Every utterance key of the question. */
  utteranceIds?: readonly string[];
  asrLowConfidence?: boolean;
  /** A base64 data URL (screen tasks). */
  screenshot?: string;
  shot?: { style: string; task: string };
  shotRevision?: unknown;
  refine?: { action: RefineAction; answer: string };
  liveSourceRequestId?: string;
  refineSourceTokens?: readonly string[];
  /** Recent turns of the conversation, oldest first. */
  history?: readonly AnswerHistoryTurn[];
};

export type AnswerModel = { id: string; label: string };

const REASONING_KEY = "quillora_reasoning_level";
const MODEL_KEY = "quillora_model";
export const REASONING_LEVELS = ["speed", "balance", "accuracy"] as const satisfies readonly ReasoningLevel[];
const MAX_UTTERANCE_IDS = 32;
const MAX_HISTORY_TURNS = 6;

export function buildAnswerBody(input: AnswerRequestInput): Record<string, unknown> {
  const body: Record<string, unknown> = {
    mode: input.mode,
    transcript: input.transcript,
    kind: input.kind,
    reasoning: reasoningLevel(),
  };
  const optional: Record<string, unknown> = {
    screenshot: input.screenshot,
    sessionId: input.sessionId,
    utteranceId: input.utteranceId,
    utteranceIds: nonEmpty(questionUtteranceIds(input.utteranceIds ?? [], input.utteranceId)),
    asrLowConfidence: input.asrLowConfidence === true ? true : undefined,
    shot: input.shot,
    shotRevision: input.shotRevision,
    refine: input.refine,
    liveSourceRequestId: input.kind === "prose" ? input.liveSourceRequestId : undefined,
    refineSourceTokens: nonEmpty(input.refineSourceTokens ?? []),
    history: sendsHistory(input) ? nonEmpty(recentTurns(input.history ?? [])) : undefined,
    model: chosenModel(),
  };
  for (const [field, value] of Object.entries(optional)) {
    if (value !== undefined && value !== null && value !== "") body[field] = value;
  }
  return body;
}

/** The model the user chose for answers; empty when the service's default answers. */
export const chosenModel = () => readItem(MODEL_KEY)?.trim() ?? "";

/** Chooses the model of later answers; an empty id returns to the service's default. */
export function chooseModel(id: string): void {
  if (id.trim() === "") removeItem(MODEL_KEY);
  else writeItem(MODEL_KEY, id.trim());
}

/** The reasoning level answers ask for; "balance" unless another known level was chosen. */
export function reasoningLevel(): ReasoningLevel {
  const stored = readItem(REASONING_KEY);
  return REASONING_LEVELS.find((level) => level === stored) ?? "balance";
}

/** Chooses the reasoning level of later answers. */
export const chooseReasoningLevel = (level: ReasoningLevel) => writeItem(REASONING_KEY, level);

const nonEmpty = <T>(list: readonly T[]) => (list.length > 0 ? list : undefined);

/** Unique keys; when there are too many, the identifying key and the latest others. */
function questionUtteranceIds(ids: readonly string[], key: string | null | undefined): string[] {
  const unique = [...new Set(ids.filter((id) => id !== ""))];
  if (unique.length <= MAX_UTTERANCE_IDS) return unique;
  if (!key) return unique.slice(-MAX_UTTERANCE_IDS);
  return [key, ...unique.filter((id) => id !== key).slice(-(MAX_UTTERANCE_IDS - 1))];
}

// Prose answers stand alone; a screen task's refinements carry their own context instead.
function sendsHistory({ kind, shotRevision }: AnswerRequestInput): boolean {
  if (kind === "prose") return false;
  if (kind !== "shot") return true;
  const action = (shotRevision as { action?: unknown } | null | undefined)?.action;
  return action === undefined || action === "initial";
}

const recentTurns = (turns: readonly AnswerHistoryTurn[]) =>
  turns
    .slice(-MAX_HISTORY_TURNS)
    .map(({ role, text, utteranceId }) => (utteranceId ? { role, text, utteranceId } : { role, text }));

/** The models of GET /api/models: entries without an id are dropped, a missing label is the id. */
export async function fetchAnswerModels(call: ServiceCall): Promise<AnswerModel[]> {
  const answer = await call<{ models?: unknown }>("/api/models");
  const models = Array.isArray(answer?.models) ? (answer.models as unknown[]) : [];
  return models.flatMap((entry) => {
    const { id, label } = (entry ?? {}) as { id?: unknown; label?: unknown };
    if (typeof id !== "string" || id === "") return [];
    return [{ id, label: typeof label === "string" && label !== "" ? label : id }];
  });
}
