// The call's own voice reaches the microphone through the user's speakers. The
// native side replaces microphone frames that match the call audio by silence;
// what gets through is caught here, on the text: a candidate transcript that
// repeats what the interviewer just said is not posted.

const TEXT_KEPT_MS = 15_000;
const MAX_UTTERANCES = 12;
const MAX_HYPOTHESES = 32;
const MIN_ECHO_WORDS = 4;
const MIN_PARTIAL_WORDS = 3;
const MIN_LENGTH_RATIO = 0.8;
const MIN_EQUAL_SHARE = 0.85;

/** Lower-case runs of letters and digits, with "ё" read as "е". */
export function echoWords(text: string): string[] {
  return (
    text
      .toLowerCase()
      .replace(/ё/g, "е")
      .match(/[\p{L}\p{N}]+/gu) ?? []
  );
}

const similarLength = (a: string[], b: string[]) =>
  Math.min(a.length, b.length) / Math.max(a.length, b.length) >= MIN_LENGTH_RATIO;

/** How many of `ours` appear in `theirs` in the same order (their longest common subsequence). */
function wordsInOrder(ours: string[], theirs: string[]): number {
  let previous = new Array<number>(theirs.length + 1).fill(0);
  for (const word of ours) {
    const row = [0];
    for (let j = 0; j < theirs.length; j++) {
      row.push(word === theirs[j] ? previous[j] + 1 : Math.max(previous[j + 1], row[j]));
    }
    previous = row;
  }
  return previous[theirs.length];
}

const repeats = (ours: string[], theirs: string[]) => wordsInOrder(ours, theirs) / ours.length >= MIN_EQUAL_SHARE;

/** Adds a hypothesis unless it is already there, keeping the latest few. */
function addHypothesis(hypotheses: string[][], words: string[]): string[][] {
  const text = words.join(" ");
  if (hypotheses.some((kept) => kept.join(" ") === text)) return hypotheses;
  return [...hypotheses, words].slice(-MAX_HYPOTHESES);
}

/**
 * Transcripts of the call that the microphone may pick up again. Both channels hear the same phrase,
 * but often end on different words ("hash map" and "cache leapt") while agreeing on the way there, or
 * one misses the first word: every hypothesis of an utterance (its partials and its final) is kept, and
 * words are compared in order rather than by position.
 */
export class TextEchoFilter {
  private heard: { at: number; utterance?: string; hypotheses: string[][] }[] = [];

  constructor(private readonly now: () => number = Date.now) {}

  /** A partial or final of the interviewer; texts of one `utterance` are kept together. */
  noteInterviewerText(text: string, utterance?: string): void {
    const words = echoWords(text);
    if (words.length === 0) return;
    const kept = utterance === undefined ? undefined : this.heard.find((entry) => entry.utterance === utterance);
    if (kept) {
      kept.at = this.now();
      kept.hypotheses = addHypothesis(kept.hypotheses, words);
    } else {
      this.heard.push({ at: this.now(), utterance, hypotheses: [words] });
    }
    this.forgetOld();
  }

  /**
   * Whether a candidate utterance only repeats what the interviewer just said: nearly all words of its
   * final or of one of its `partials` appear, in order, in a hypothesis of the interviewer, and the final
   * is about as long as that one (a reply that starts by repeating the question goes on for longer).
   */
  isEcho(final: string, partials: readonly string[] = []): boolean {
    const finalWords = echoWords(final);
    if (finalWords.length < MIN_ECHO_WORDS) return false;
    this.forgetOld();
    const ours = [finalWords, ...partials.map(echoWords).filter((words) => words.length >= MIN_PARTIAL_WORDS)];
    return this.heard.some(({ hypotheses }) =>
      hypotheses.some((theirs) => similarLength(finalWords, theirs) && ours.some((words) => repeats(words, theirs))),
    );
  }

  private forgetOld(): void {
    const oldest = this.now() - TEXT_KEPT_MS;
    this.heard = this.heard.filter((entry) => entry.at >= oldest).slice(-MAX_UTTERANCES);
  }
}
