// Turns the service's transcripts into utterances. The service's own final can
// come late, so the client ends an utterance itself once the text stops
// growing ("client-eou"); when the service's final for that text arrives it is
// passed on as a revision, never as a second final.
import type { TranscriptEvent, VadEvent, VadKind } from "./transcriptionSocket";

const SOFT_END_MS = 1100;
const HARD_END_MS = 1800;
const DANGLING_SOFT_FACTOR = 2.2;
const DANGLING_HARD_FACTOR = 1.6;
const SENTENCE_END_SOFT_FACTOR = 0.7;
const TRACE_TEXT_LIMIT = 8000;

// Words a speaker rarely stops on: after them the sentence most likely goes on.
const DANGLING_WORDS = new Set([
  "и",
  "а",
  "но",
  "или",
  "с",
  "со",
  "о",
  "об",
  "про",
  "для",
  "по",
  "на",
  "в",
  "к",
  "что",
  "чтобы",
  "как",
  "ну",
  "это",
  "эээ",
  "ммм",
  "то",
  "есть",
  "вот",
  "если",
  "когда",
]);

/** The key of an utterance across reconnects: utterance ids restart with every connection. */
export function utteranceKey(connection: number, utteranceId: string | undefined): string {
  return `${connection}#${utteranceId ?? ""}`;
}

/** Lower case, with runs of spaces and punctuation as one space: how two transcripts of one utterance are compared. */
export function normalizeTranscript(text: string): string {
  return text
    .toLowerCase()
    .replace(/[\s.,!?…:;«»„“()[\]—–-]+/gu, " ")
    .trim();
}

function lastWord(text: string): string {
  const words = text.trim().toLowerCase().split(/\s+/);
  return (words.at(-1) ?? "").replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, "");
}

function endDelays(text: string): { softMs: number; hardMs: number } {
  if (DANGLING_WORDS.has(lastWord(text))) {
    return {
      softMs: Math.round(SOFT_END_MS * DANGLING_SOFT_FACTOR),
      hardMs: Math.round(HARD_END_MS * DANGLING_HARD_FACTOR),
    };
  }
  if (/[?.]$/.test(text.trimEnd())) {
    return { softMs: Math.round(SOFT_END_MS * SENTENCE_END_SOFT_FACTOR), hardMs: HARD_END_MS };
  }
  return { softMs: SOFT_END_MS, hardMs: HARD_END_MS };
}

export type EndOfUtteranceCallbacks = {
  onHardEnd(): void;
  /** More text after a soft end: the speaker only paused. */
  onResume(): void;
};

/** Two timers over the growing text of an utterance, restarted by every partial. */
export class EndOfUtteranceDetector {
  private softTimer: ReturnType<typeof setTimeout> | undefined;
  private hardTimer: ReturnType<typeof setTimeout> | undefined;
  private softEnded = false;

  constructor(private readonly callbacks: EndOfUtteranceCallbacks) {}

  feed(text: string): void {
    this.cancelTimers();
    if (this.softEnded) {
      this.softEnded = false;
      this.callbacks.onResume();
    }
    const { softMs, hardMs } = endDelays(text);
    this.softTimer = setTimeout(() => (this.softEnded = true), softMs);
    this.hardTimer = setTimeout(() => this.callbacks.onHardEnd(), hardMs);
  }

  stop(): void {
    this.cancelTimers();
    this.softEnded = false;
  }

  private cancelTimers(): void {
    clearTimeout(this.softTimer);
    clearTimeout(this.hardTimer);
  }
}

/** Remembers the text the client promoted to a final, to recognise the service's version of it. */
export class FinalDeduplicator {
  private promoted: { key: string; normalized: string } | null = null;

  promote(key: string, text: string): void {
    this.promoted = { key, normalized: normalizeTranscript(text) };
  }

  /** False for a partial that only repeats or shortens the promoted text of its key; any other starts afresh. */
  admitPartial(key: string, text: string): boolean {
    const promoted = this.promoted;
    if (promoted && key === promoted.key && promoted.normalized.startsWith(normalizeTranscript(text))) return false;
    this.promoted = null;
    return true;
  }

  /** The promoted key when this server final is the service's version of the promoted text, else null. */
  matchServerFinal(key: string, text: string): string | null {
    const promoted = this.promoted;
    if (!promoted) return null;
    const normalized = normalizeTranscript(text);
    const sameText =
      normalized !== "" && (promoted.normalized.startsWith(normalized) || normalized.startsWith(promoted.normalized));
    if (key !== promoted.key && !sameText) return null;
    this.promoted = null;
    return promoted.key;
  }

  reset(): void {
    this.promoted = null;
  }
}

export type FinalSource = "server" | "client-eou";
export type FinalInfo = {
  source: FinalSource;
  key: string;
  /** Time since the last partial. */
  pauseMs: number;
  decodeMs?: number;
  lowConfidence?: boolean;
  occurredAt?: string;
};

export type UtteranceCallbacks = {
  onPartial(text: string, key: string): void;
  onSpeculationPartial(text: string, key: string): void;
  onFinal(text: string, info: FinalInfo): void;
  /** The service's final for text the client already promoted; `key` is the promoted utterance's. */
  onFinalRevision(text: string, key: string, lowConfidence: boolean): void;
  /** A final that adds no utterance: a revision or one the service dropped. */
  onDuplicateFinal(): void;
  onHardEnd(): void;
  onResume(): void;
  trace?(name: string, payload: Record<string, unknown>): void;
};

type Pending = { text: string; key: string; occurredAt?: string };

export class UtteranceTracker {
  private readonly detector: EndOfUtteranceDetector;
  private readonly deduplicator = new FinalDeduplicator();
  private pending: Pending | null = null;
  private lastPartialAt: number | null = null;
  private lastVad: VadKind | null = null;

  constructor(private readonly callbacks: UtteranceCallbacks) {
    this.detector = new EndOfUtteranceDetector({
      onHardEnd: () => this.hardEnd(),
      onResume: () => callbacks.onResume(),
    });
  }

  /** One transcript event; `key` is its utteranceKey. Events without text carry nothing and are skipped. */
  transcript(event: TranscriptEvent, key: string): void {
    if (event.isFinal && event.dropped) {
      this.droppedFinal();
      return;
    }
    if (!event.text.trim()) return;
    if (event.isFinal && !event.early) this.serverFinal(event, key);
    else this.partial(event, key);
  }

  vad(event: VadEvent): void {
    this.lastVad = event.kind;
  }

  /** Forgets everything and cancels the timers, as for a new call. */
  reset(): void {
    this.detector.stop();
    this.deduplicator.reset();
    this.pending = null;
    this.lastPartialAt = null;
    this.lastVad = null;
  }

  private droppedFinal(): void {
    this.detector.stop();
    this.pending = null;
    this.deduplicator.reset();
    this.callbacks.onDuplicateFinal();
  }

  private serverFinal(event: TranscriptEvent, key: string): void {
    this.detector.stop();
    this.pending = null;
    const promotedKey = this.deduplicator.matchServerFinal(key, event.text);
    if (promotedKey !== null) {
      this.callbacks.onFinalRevision(event.text, promotedKey, event.lowConfidence === true);
      this.callbacks.onDuplicateFinal();
      return;
    }
    const { decodeMs, lowConfidence, occurredAt } = event;
    this.emitFinal(event.text, { source: "server", key, decodeMs, lowConfidence, occurredAt });
  }

  private partial(event: TranscriptEvent, key: string): void {
    this.lastPartialAt = Date.now();
    if (!this.deduplicator.admitPartial(key, event.text)) return;
    this.pending = { text: event.text, key, occurredAt: event.occurredAt };
    this.callbacks.onPartial(event.text, key);
    this.callbacks.onSpeculationPartial(event.text, key);
    this.detector.feed(event.text);
  }

  private hardEnd(): void {
    const pending = this.pending;
    if (!pending || this.speechOngoing()) return;
    this.detector.stop();
    this.pending = null;
    this.callbacks.onHardEnd();
    this.deduplicator.promote(pending.key, pending.text);
    this.emitFinal(pending.text, { source: "client-eou", key: pending.key, occurredAt: pending.occurredAt });
  }

  private speechOngoing(): boolean {
    return this.lastVad !== null && this.lastVad !== "speech_end";
  }

  private emitFinal(text: string, info: Omit<FinalInfo, "pauseMs">): void {
    const final: FinalInfo = { ...info, pauseMs: this.lastPartialAt === null ? 0 : Date.now() - this.lastPartialAt };
    if (final.source === "server") this.callbacks.trace?.("asr_final", { ...final, text: cutForTrace(text) });
    this.callbacks.onFinal(text, final);
  }
}

function cutForTrace(text: string): string {
  return text.length <= TRACE_TEXT_LIMIT ? text : Array.from(text).slice(0, TRACE_TEXT_LIMIT).join("");
}
