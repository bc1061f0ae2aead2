// The record of hints the user was shown, kept by the service with the call.
// A hint is recorded once it has rested for 1.5 s, so a hint still being
// corrected is sent in its final form; a key per hint lets the service keep
// only the newest version.
import type { ServiceCall } from "../account";
import { randomUuid } from "../shell/uuid";

/** Fillers and acknowledgements: a text made only of these says nothing (and is never a question). */
// prettier-ignore
export const ACKNOWLEDGEMENT_WORDS: ReadonlySet<string> = new Set([
  "так", "вот", "ну", "а", "э", "эм", "мм", "хм", "аа", "ааа", "точно", "именно", "верно", "мгм", "угу", "ага", "да",
  "нет", "окей", "ок", "понятно", "ясно", "хорошо", "спасибо", "отлично", "супер", "конечно", "ok", "okay", "yeah",
  "yep", "yes", "no", "sure", "right", "cool", "great", "nice", "thanks", "thank", "you", "got", "it", "alright",
  "fine", "good", "perfect", "exactly", "mhm", "uh", "huh",
]);

export const HINT_SETTLE_MS = 1500;
const MAX_KEY_LENGTH = 64;
const MAX_UTTERANCE_IDS = 32;
const MAX_UTTERANCE_ID_LENGTH = 128;
const WAIT_MARKER = "WAIT";
const LEADING_MARKERS = /^\s*(?:#(?:code|design)\b\s*)+/;

/** One program run: keys of different runs never meet even when their episodes do. */
const RUN_ID = randomUuid();

export type ShownHint = {
  sessionId: string | null | undefined;
  question: string;
  hint: string;
  episode?: number;
  utteranceIds?: readonly string[];
};

export type HintRecord = { key: string; question: string; hint: string; utteranceIds?: string[] };

/** The 32-bit djb2 hash of a text (over its UTF-16 units). */
export function djb2(text: string): number {
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) + text.charCodeAt(i)) >>> 0;
  return hash;
}

/** The record's key: the run, then the episode (or the question's hash when there is none). */
export function shownHintKey(runId: string, question: string, episode?: number): string {
  const tail = episode === undefined ? djb2(question).toString(36) : String(episode);
  return `v2:${runId}-e${tail}`.slice(0, MAX_KEY_LENGTH);
}

const words = (text: string) =>
  text
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);

// Hints that tell the service nothing about what the user saw.
function saysNothing(hint: string): boolean {
  if (hint === WAIT_MARKER || !/[\p{L}\p{N}]/u.test(hint)) return true;
  return words(hint).every((word) => ACKNOWLEDGEMENT_WORDS.has(word));
}

function cleanUtteranceIds(ids: readonly string[] = []): string[] {
  const kept = [...new Set(ids)].filter((id) => id.length > 0 && id.length <= MAX_UTTERANCE_ID_LENGTH);
  return kept.slice(-MAX_UTTERANCE_IDS);
}

/** The record of a shown hint, or null when there is nothing worth recording. */
export function shownHintRecord(shown: ShownHint, runId = RUN_ID): HintRecord | null {
  const question = shown.question.trim();
  const hint = shown.hint.replace(LEADING_MARKERS, "").trim();
  if (!shown.sessionId || !question || !hint || saysNothing(hint)) return null;
  const utteranceIds = cleanUtteranceIds(shown.utteranceIds);
  return {
    key: shownHintKey(runId, question, shown.episode),
    question,
    hint,
    ...(utteranceIds.length > 0 && { utteranceIds }),
  };
}

/** Posts one record; true when the service confirms it. */
export async function postShownHint(call: ServiceCall, sessionId: string, record: HintRecord): Promise<boolean> {
  const answer = await call<{ recorded?: unknown }>(`/api/sessions/${encodeURIComponent(sessionId)}/hints`, {
    method: "POST",
    body: record,
  });
  return answer?.recorded === true;
}

/** Records confirmed hints once they have rested; a newer version of a hint restarts its wait. */
export class ShownHintRecorder {
  private readonly waiting = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly sent = new Map<string, string>(); // key → the version the service confirmed

  constructor(
    private readonly call: () => ServiceCall | null,
    private readonly runId = RUN_ID,
  ) {}

  /** A confirmed hint was shown (again, or in a newer version). */
  confirmed(shown: ShownHint): void {
    const record = shownHintRecord(shown, this.runId);
    const key = record?.key ?? shownHintKey(this.runId, shown.question.trim(), shown.episode);
    this.cancel(key);
    if (!record || !shown.sessionId) return;
    const sessionId = shown.sessionId;
    const version = JSON.stringify([sessionId, record]);
    if (this.sent.get(key) === version) return;
    const timer = setTimeout(() => {
      this.waiting.delete(key);
      void this.send(sessionId, record, version);
    }, HINT_SETTLE_MS);
    this.waiting.set(key, timer);
  }

  /** Drops every hint still waiting and what was sent (the call ended). */
  reset(): void {
    for (const timer of this.waiting.values()) clearTimeout(timer);
    this.waiting.clear();
    this.sent.clear();
  }

  private cancel(key: string): void {
    clearTimeout(this.waiting.get(key));
    this.waiting.delete(key);
  }

  private async send(sessionId: string, record: HintRecord, version: string): Promise<void> {
    const call = this.call();
    if (!call) return;
    try {
      if (await postShownHint(call, sessionId, record)) this.sent.set(record.key, version);
    } catch {
      // the record is a courtesy to the service; the hint stays on screen either way
    }
  }
}
