// The call's last answers, for stepping back to an earlier question. An answer
// that only acknowledges is not worth an entry; an answer to a question that
// merely went on from the one before replaces that entry instead of adding one
// (and gives it back if the continuation turns out wrong). While the user looks
// at an older answer the view stays there; otherwise it follows the newest.
import type { LiveSourceBinding } from "../answers";
import type { ScreenTask } from "../screen";
import type { RenderState } from "./draftGenerator";

export const HISTORY_KEPT = 10;
const CONTINUATION_WORDS = 6;
const SHORT_CONTINUATION_WORDS = 3;
const MAX_ACKNOWLEDGEMENT_WORDS = 3;

/** Words an answer may consist of and still say nothing but "understood". */
// prettier-ignore
const ACKNOWLEDGEMENTS: readonly string[] = [
  "хорошо", "давайте", "давай", "понятно", "ясно", "да", "ага", "угу", "окей", "ок", "ладно", "отлично", "спасибо",
  "конечно", "верно", "точно", "именно", "так", "принято", "согласен", "согласна", "ok", "okay", "sure", "yes", "yeah",
  "right", "got", "it", "understood", "great", "thanks", "alright", "fine",
];

export type AnswerRender = {
  episode: number;
  question: string;
  answer: string;
  state: RenderState;
  corrected: boolean;
  liveSources: LiveSourceBinding | null;
  /** The service's time to its first piece, rounded. */
  firstTokenMs: number | null;
  /** A task on the screen rather than a question heard. */
  card?: ScreenTask;
};

export type HistoryEntry = AnswerRender & {
  /** The user has looked at it on purpose. */
  seen: boolean;
  /** The earlier entry this one continues, kept to give it back. */
  replaced: HistoryEntry | null;
};

export type HistoryView = {
  entries: readonly HistoryEntry[];
  /** The entry shown, null before the first answer. */
  shown: HistoryEntry | null;
  /** Its position, from 1. */
  position: number;
  /** Answers newer than the one shown. */
  newer: number;
};

const wordsOf = (text: string): string[] => text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
// The same words, each with the "?" that may end it.
const wordsWithMarks = (text: string): string[] => text.match(/[\p{L}\p{N}]+\??/gu) ?? [];

/** An answer of one to three acknowledgement words (the last may still be arriving). */
export function onlyAcknowledges(answer: string): boolean {
  const words = wordsOf(answer);
  if (words.length === 0 || words.length > MAX_ACKNOWLEDGEMENT_WORDS) return false;
  const last = words.at(-1)!;
  return (
    words.slice(0, -1).every((word) => ACKNOWLEDGEMENTS.includes(word)) &&
    ACKNOWLEDGEMENTS.some((word) => word.startsWith(last))
  );
}

/** Whether `next` goes on from `previous`: its last (up to six) words reappear in order, no question ended after them. */
export function continuesQuestion(previous: string, next: string): boolean {
  const tail = wordsOf(previous).slice(-CONTINUATION_WORDS);
  const words = wordsOf(next);
  if (tail.length === 0) return false;
  let at = -1;
  if (tail.length < SHORT_CONTINUATION_WORDS) {
    // Too few words to find anywhere: they must stand where they stood.
    const start = wordsOf(previous).length - tail.length;
    if (!tail.every((word, i) => words[start + i] === word)) return false;
    at = start + tail.length - 1;
  } else {
    for (const word of tail) {
      at = words.indexOf(word, at + 1);
      if (at < 0) return false;
    }
  }
  // A question that ended after them is another question.
  return !wordsWithMarks(next)
    .slice(at + 1)
    .some((word) => word.endsWith("?"));
}

export class AnswerHistory {
  private entries: HistoryEntry[] = [];
  private selected: number | null = null;
  private merged: number[] = [];
  /** The screen task the user is working on, never trimmed. */
  private heldShot: number | null = null;

  /** An answer of `episode` was rendered (first words, an update or its final form). */
  render(render: AnswerRender): void {
    if (this.merged.includes(render.episode)) return;
    const index = this.entries.findIndex((entry) => entry.episode === render.episode);
    if (index >= 0) {
      this.entries[index] = { ...this.entries[index], ...render };
      return;
    }
    if (!render.card && onlyAcknowledges(render.answer)) return;
    const newest = this.entries.at(-1);
    if (newest && this.mayContinue(newest, render)) {
      this.merged = [...this.merged, newest.episode].slice(-HISTORY_KEPT);
      this.entries[this.entries.length - 1] = { ...render, seen: false, replaced: newest };
      return;
    }
    // A finishing older question may show its first words after a newer one: questions stay in their order.
    const after = this.entries.findIndex((entry) => !entry.card && !render.card && entry.episode > render.episode);
    this.entries.splice(after < 0 ? this.entries.length : after, 0, { ...render, seen: false, replaced: null });
    this.trim();
  }

  /** The episode turned out to be no question: its entry goes, and an entry it replaced comes back. */
  remove(episode: number): void {
    const index = this.entries.findIndex((entry) => entry.episode === episode);
    if (index < 0) return;
    const { replaced } = this.entries[index];
    if (replaced) {
      this.merged = this.merged.filter((kept) => kept !== replaced.episode);
      this.entries[index] = replaced;
    } else {
      this.entries.splice(index, 1);
    }
    if (this.selected === episode) this.selected = null;
  }

  previous(): void {
    const index = this.shownIndex();
    if (index > 0) this.select(this.entries[index - 1].episode);
  }

  next(): void {
    const index = this.shownIndex();
    if (index >= 0 && index < this.entries.length - 1) this.select(this.entries[index + 1].episode);
  }

  /** Back to following the newest answer. */
  latest(): void {
    this.selected = null;
    const newest = this.entries.at(-1);
    if (newest) newest.seen = true;
  }

  select(episode: number): void {
    const entry = this.entries.find((kept) => kept.episode === episode);
    if (!entry) return;
    entry.seen = true;
    this.selected = entry === this.entries.at(-1) ? null : episode;
  }

  has(episode: number): boolean {
    return this.entries.some((entry) => entry.episode === episode);
  }

  holdShot(episode: number): void {
    this.heldShot = episode;
  }

  /** Another account signed in: its screen tasks are not this one's to see. */
  removeCards(): void {
    this.entries = this.entries.filter((entry) => !entry.card);
    if (this.selected !== null && !this.has(this.selected)) this.selected = null;
    this.heldShot = null;
  }

  reset(): void {
    this.entries = [];
    this.selected = null;
    this.merged = [];
    this.heldShot = null;
  }

  view(): HistoryView {
    const index = this.shownIndex();
    return {
      entries: [...this.entries],
      shown: this.entries[index] ?? null,
      position: index + 1,
      newer: index < 0 ? 0 : this.entries.length - 1 - index,
    };
  }

  private shownIndex(): number {
    if (this.selected === null) return this.entries.length - 1;
    return this.entries.findIndex((entry) => entry.episode === this.selected);
  }

  private mayContinue(newest: HistoryEntry, render: AnswerRender): boolean {
    return (
      this.selected !== newest.episode &&
      !newest.seen &&
      !newest.card &&
      !render.card &&
      newest.episode < render.episode &&
      continuesQuestion(newest.question, render.question)
    );
  }

  // The oldest entry that is neither the one looked at nor the held screen task goes first.
  private trim(): void {
    while (this.entries.length > HISTORY_KEPT) {
      const index = this.entries.findIndex(
        (entry) => entry.episode !== this.selected && entry.episode !== this.heldShot,
      );
      this.entries.splice(index, 1);
    }
  }
}
