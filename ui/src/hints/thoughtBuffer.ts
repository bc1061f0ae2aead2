// The other side's current train of speech. Finals gather into a thought until
// the speaker has been silent long enough (or asked with a "?", or said a lot),
// and the thought is then handed on as one final: a question spoken in three
// breaths is answered once, as a whole.

export const SILENCE_DEBOUNCE_MS = 2500;
export const SERVER_FINAL_GRACE_MS = 1200;
export const FIRST_FLUSH_LENGTH = 1200;
export const NEXT_FLUSH_LENGTH = 400;
export const THOUGHT_GAP_MS = 3500;

export type ThoughtSegment = { key: string; text: string; lowConfidence: boolean; occurredAt: number };

export type Thought = {
  number: number;
  text: string;
  /** The utterance keys of its segments, oldest first. */
  keys: string[];
  /** Some part of it was transcribed with low confidence. */
  misheard: boolean;
  /** When its first segment was said (ms since the epoch). */
  startedAt: number;
};

export type ThoughtFinal = {
  text: string;
  /** The utterance key; keyless finals get one of their own. */
  key?: string;
  lowConfidence: boolean;
  /** When it was said (ms since the epoch). */
  occurredAt: number;
  /** The service's own final, rather than one the client ended itself. */
  fromServer: boolean;
};

export type ThoughtBufferEvents = {
  /** The thought changed. */
  onThought(thought: Thought): void;
  /** The thought waits for its silence to run out. */
  onHeld(thought: Thought): void;
  /** The thought is complete: handed on as the speaker's final. */
  onFlush(thought: Thought): void;
};

const joinTexts = (segments: readonly ThoughtSegment[]) =>
  segments
    .map((segment) => segment.text.trim())
    .filter(Boolean)
    .join(" ");
const wordCount = (text: string) => text.split(/\s+/).filter(Boolean).length;

export class ThoughtBuffer {
  private segments: ThoughtSegment[] = [];
  private number = 0;
  private anonymous = 0;
  private flushed = "";
  private lastActivityAt = 0;
  private lastReplyAt = Number.NEGATIVE_INFINITY;
  private lastFinalFromServer = false;
  private speaking = false;
  private generating = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly events: ThoughtBufferEvents,
    private readonly now: () => number = Date.now,
  ) {}

  get thought(): Thought {
    return { ...this.describe(this.segments), number: this.number };
  }

  private describe(segments: readonly ThoughtSegment[]): Omit<Thought, "number"> {
    return {
      text: joinTexts(segments),
      keys: segments.map((segment) => segment.key),
      misheard: segments.some((segment) => segment.lowConfidence),
      startedAt: segments[0]?.occurredAt ?? this.now(),
    };
  }

  /** The thought with a partial still being spoken (it stands in for its own utterance's segment). */
  withPartial(text: string, key: string): Thought {
    const segments = this.segments.filter((segment) => segment.key !== key);
    const partial = { key, text, lowConfidence: false, occurredAt: this.now() };
    return { ...this.describe([...segments, partial]), number: this.number };
  }

  final(final: ThoughtFinal): void {
    if (final.occurredAt <= this.lastReplyAt || !final.text.trim()) return;
    this.activity();
    const key = final.key || `anon#${++this.anonymous}`;
    const segment = { key, text: final.text, lowConfidence: final.lowConfidence, occurredAt: final.occurredAt };
    const index = this.segments.findIndex((kept) => kept.key === key);
    if (index >= 0) this.segments[index] = segment;
    else this.segments.push(segment);
    this.lastFinalFromServer = final.fromServer;
    this.events.onThought(this.thought);
    this.evaluate();
    if (this.timer !== undefined) this.events.onHeld(this.thought);
  }

  revision(key: string, text: string, lowConfidence: boolean): void {
    const index = this.segments.findIndex((kept) => kept.key === key);
    const occurredAt = index >= 0 ? this.segments[index].occurredAt : this.now();
    const segment = { key, text, lowConfidence, occurredAt };
    if (index >= 0) this.segments[index] = segment;
    else this.segments.push(segment);
    this.events.onThought(this.thought);
  }

  /** The user answered at `at`: what was said before belongs to the question they answered. */
  userReply(at: number): void {
    this.lastReplyAt = Math.max(this.lastReplyAt, at);
    this.segments = this.segments.filter((segment) => segment.occurredAt > at);
    this.number++;
    this.cancelDebounce();
    this.events.onThought(this.thought);
  }

  partial(): void {
    this.activity();
  }

  /** Voice activity: anything but the end of speech means the speaker is still talking. */
  voice(kind: string): void {
    this.speaking = kind !== "speech_end";
    if (this.speaking) this.cancelDebounce();
    else this.evaluate();
  }

  /** A spoken answer is being written: the thought waits until it is done. */
  setGenerating(generating: boolean): void {
    this.generating = generating;
    if (!generating) this.evaluate();
  }

  reset(): void {
    this.cancelDebounce();
    this.segments = [];
    this.flushed = "";
    this.number++;
    this.speaking = false;
    this.generating = false;
    this.lastFinalFromServer = false;
  }

  /** The part of the thought not handed on yet. */
  private pendingTail(): string {
    const text = this.thought.text;
    if (!this.flushed) return text;
    if (text.startsWith(this.flushed)) return text.slice(this.flushed.length).trim();
    return wordCount(text) > wordCount(this.flushed) ? text : "";
  }

  private activity(): void {
    const now = this.now();
    if (this.pendingTail() === "" && now - this.lastActivityAt > THOUGHT_GAP_MS) this.startThought();
    this.lastActivityAt = now;
  }

  private startThought(): void {
    this.segments = [];
    this.flushed = "";
    this.number++;
  }

  private evaluate(): void {
    this.cancelDebounce();
    if (this.speaking || this.generating) return;
    const tail = this.pendingTail();
    if (!tail) return;
    const readyLength = this.flushed ? NEXT_FLUSH_LENGTH : FIRST_FLUSH_LENGTH;
    if (this.thought.text.endsWith("?") || tail.length >= readyLength) return this.flush();
    const wait = this.lastFinalFromServer ? SERVER_FINAL_GRACE_MS : SILENCE_DEBOUNCE_MS;
    const silence = this.now() - this.lastActivityAt;
    if (silence >= wait) return this.flush();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.evaluate();
    }, wait - silence);
  }

  private flush(): void {
    const thought = this.thought;
    this.flushed = thought.text;
    this.events.onFlush(thought);
  }

  private cancelDebounce(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
