// The recent turns of the call, sent with each answer request so the service
// knows what was already asked and answered. A transcript that is revised or
// keeps growing replaces its earlier version instead of repeating it, and an
// answer sits right after the question it answers, however late it arrives.
export type MemoryRole = "interviewer" | "assistant" | "candidate";
export type MemoryItem = { role: MemoryRole; text: string; utteranceId?: string; at: number; question?: string };
/** One turn as an answer request carries it. */
export type MemoryTurn = Pick<MemoryItem, "role" | "text" | "utteranceId">;

export const MEMORY_KEPT = 12;
export const MEMORY_SENT = 6;
export const MEMORY_IDLE_RESET_MS = 10 * 60_000;

const MARKER_LINE = /^[ \t]*#(?:code|design)[ \t]*$/gm;

/** Lower case, punctuation and spaces as single spaces. */
const normalise = (text: string) =>
  text
    .toLowerCase()
    .replace(/[\p{P}\s]+/gu, " ")
    .trim();

/** Whether one text holds the other, once normalised; blank texts hold nothing. */
const overlaps = (a: string, b: string) => {
  const [na, nb] = [normalise(a), normalise(b)];
  return na !== "" && nb !== "" && (na.includes(nb) || nb.includes(na));
};

export class ConversationMemory {
  private list: MemoryItem[] = [];
  private lastNotedAt: number | undefined;

  constructor(private readonly now: () => number = Date.now) {}

  get items(): readonly MemoryItem[] {
    return this.list;
  }

  note(input: Omit<MemoryItem, "at"> & { at?: number }): void {
    const text = (input.role === "assistant" ? input.text.replace(MARKER_LINE, "") : input.text).trim();
    if (text === "") return;
    const noted = this.now();
    if (this.lastNotedAt !== undefined && noted - this.lastNotedAt >= MEMORY_IDLE_RESET_MS) this.list = [];
    this.lastNotedAt = noted;
    const item: MemoryItem = { ...input, text, at: input.at ?? noted };
    if (!this.replaceSameUtterance(item) && !this.placeAnswer(item) && !this.replaceExtended(item)) {
      this.insertInTimeOrder(item);
    }
    this.list.splice(0, this.list.length - MEMORY_KEPT);
  }

  /** The turns sent with a question, oldest first, without the question's own transcript. */
  historyFor(question: string): MemoryTurn[] {
    const normalisedQuestion = normalise(question);
    return this.list
      .filter((item) => item.role !== "interviewer" || !normalisedQuestion.includes(normalise(item.text)))
      .slice(-MEMORY_SENT)
      .map(({ role, text, utteranceId }) => (utteranceId === undefined ? { role, text } : { role, text, utteranceId }));
  }

  reset(): void {
    this.list = [];
    this.lastNotedAt = undefined;
  }

  private replaceSameUtterance(item: MemoryItem): boolean {
    if (item.utteranceId === undefined) return false;
    const index = this.list.findIndex((kept) => kept.role === item.role && kept.utteranceId === item.utteranceId);
    if (index >= 0) this.list[index] = item;
    return index >= 0;
  }

  private placeAnswer(item: MemoryItem): boolean {
    const question = item.question;
    if (item.role !== "assistant" || question === undefined) return false;
    const index = this.lastIndex((kept) => kept.role === "interviewer" && overlaps(kept.text, question));
    if (index < 0) return false;
    const answered = this.list[index + 1]?.role === "assistant";
    this.list.splice(index + 1, answered ? 1 : 0, item);
    return true;
  }

  private replaceExtended(item: MemoryItem): boolean {
    if (item.utteranceId !== undefined) return false;
    const index = this.lastIndex((kept) => kept.role === item.role);
    const grown = index >= 0 && item.text.startsWith(this.list[index].text);
    if (grown) this.list[index] = item;
    return grown;
  }

  private lastIndex(matches: (item: MemoryItem) => boolean): number {
    for (let index = this.list.length - 1; index >= 0; index--) if (matches(this.list[index])) return index;
    return -1;
  }

  private insertInTimeOrder(item: MemoryItem): void {
    const after = this.lastIndex((kept) => kept.at <= item.at);
    this.list.splice(after + 1, 0, item);
  }
}
