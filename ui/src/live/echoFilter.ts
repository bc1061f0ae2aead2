// The call's own voice reaches the microphone through the user's speakers. Two
// filters keep it off the candidate channel: one on the audio (a microphone
// frame that correlates with the recent call audio is replaced by silence) and
// one on the text (a candidate transcript that repeats what the interviewer
// just said is not posted).

/** The float32 samples of a frame's bytes (copied when the bytes are not 4-byte aligned). */
export function samplesOf(frame: Uint8Array): Float32Array {
  const count = Math.floor(frame.byteLength / 4);
  if (frame.byteOffset % 4 === 0) return new Float32Array(frame.buffer, frame.byteOffset, count);
  return new Float32Array(frame.slice(0, count * 4).buffer);
}

const AVERAGE_GROUP = 16;
const CALL_KEPT_MS = 700;
const MIN_POINTS = 30;
const MIN_ENERGY = 1e-8;
const ECHO_CORRELATION = 0.82;
const OFFSET_STEP = 2;

/** Means of consecutive groups of 16 samples: 1,000 points a second at 16 kHz; a short tail is left out. */
export function averaged(samples: Float32Array): Float32Array {
  const points = new Float32Array(Math.floor(samples.length / AVERAGE_GROUP));
  for (let point = 0; point < points.length; point++) {
    let sum = 0;
    for (let i = point * AVERAGE_GROUP; i < (point + 1) * AVERAGE_GROUP; i++) sum += samples[i];
    points[point] = sum / AVERAGE_GROUP;
  }
  return points;
}

/** Zero-mean normalised correlation of `near` with `far` starting at `offset`; 0 when either side is flat. */
function correlationAt(near: Float32Array, far: Float32Array, offset: number): number {
  const n = near.length;
  let nearMean = 0;
  let farMean = 0;
  for (let i = 0; i < n; i++) {
    nearMean += near[i];
    farMean += far[offset + i];
  }
  nearMean /= n;
  farMean /= n;
  let product = 0;
  let nearEnergy = 0;
  let farEnergy = 0;
  for (let i = 0; i < n; i++) {
    const a = near[i] - nearMean;
    const b = far[offset + i] - farMean;
    product += a * b;
    nearEnergy += a * a;
    farEnergy += b * b;
  }
  const norm = Math.sqrt(nearEnergy * farEnergy);
  return norm > 0 ? product / norm : 0;
}

function meanEnergy(points: Float32Array): number {
  let sum = 0;
  for (const point of points) sum += point * point;
  return sum / points.length;
}

export class AudioEchoFilter {
  private call: { at: number; points: Float32Array }[] = [];

  constructor(private readonly now: () => number = Date.now) {}

  /** A frame of the call audio (the far side). */
  noteCallFrame(samples: Float32Array): void {
    const points = averaged(samples);
    if (points.length > 0) this.call.push({ at: this.now(), points });
    this.forgetOld();
  }

  /** Whether this microphone frame is the call's audio coming back. */
  isEcho(samples: Float32Array): boolean {
    const near = averaged(samples);
    if (near.length < MIN_POINTS || meanEnergy(near) <= MIN_ENERGY) return false;
    this.forgetOld();
    const far = this.keptCallSignal();
    // The most recent alignment first: an echo trails the call by the speaker-to-microphone delay.
    for (let offset = far.length - near.length; offset >= 0; offset -= OFFSET_STEP) {
      if (correlationAt(near, far, offset) >= ECHO_CORRELATION) return true;
    }
    return false;
  }

  private forgetOld(): void {
    const oldest = this.now() - CALL_KEPT_MS;
    this.call = this.call.filter((frame) => frame.at >= oldest);
  }

  private keptCallSignal(): Float32Array {
    const signal = new Float32Array(this.call.reduce((length, frame) => length + frame.points.length, 0));
    let at = 0;
    for (const { points } of this.call) {
      signal.set(points, at);
      at += points.length;
    }
    return signal;
  }
}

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
