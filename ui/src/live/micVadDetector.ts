// A diagnostic that changes nothing: it listens to the user's microphone beside
// the call audio and records whether hints arrived before the user began to
// answer. Each stream is cut into 20 ms chunks that get a speech probability
// (energy over a tracked noise floor, capped when the chunk is not voiced);
// speech segments of the call are the questions, the first speech of the
// microphone after one is the answer. Everything goes out as "mic_vad.*" traces.
// The call's frames reach the page only for it: it switches their events on
// while it runs.
import type { NativePort, Unlisten } from "../shell/bridge";
import { readItem } from "../shell/storage";
import { decodeAudioFrame, samplesOf } from "./audioFrame";
import { MicrophoneSource } from "./microphoneSource";

export const MIC_VAD_MODE_KEY = "quillora.mic_vad_mode";

export function micVadDetectionEnabled(): boolean {
  return readItem(MIC_VAD_MODE_KEY) === "detect";
}

const CHUNK_SAMPLES = 320;
const CHUNK_MS = 20;

const SNR_CENTRE_DB = 3;
const SNR_SLOPE_DB = 1.5;
const ABSOLUTE_FLOOR_DB = -75;
const LOWEST_FLOOR_DB = -90;
const FLOOR_RISE_SPEECH_DB_PER_S = 1.5;
const FLOOR_RISE_NOISE_DB_PER_S = 8;
const FLOOR_FALL_RATE = 0.25;
const UNVOICED_CAP = 0.45;
const VOICED_CORRELATION = 0.5;
const DECIMATION = 4;
const MIN_LAG = 10;
const MAX_LAG = 50;

/** The mean power of a chunk in decibels relative to full scale. */
export function levelDb(chunk: Float32Array): number {
  let sum = 0;
  for (const sample of chunk) sum += sample * sample;
  return 10 * Math.log10(sum / chunk.length + 1e-12);
}

/** The best normalised autocorrelation of the 4-times-decimated chunk over lags 10 to 50 (80 to 400 Hz). */
export function voicing(chunk: Float32Array): number {
  const decimated = new Float32Array(Math.floor(chunk.length / DECIMATION));
  for (let i = 0; i < decimated.length; i++) {
    let sum = 0;
    for (let j = 0; j < DECIMATION; j++) sum += chunk[i * DECIMATION + j];
    decimated[i] = sum / DECIMATION;
  }
  const mean = decimated.reduce((sum, value) => sum + value, 0) / decimated.length;
  for (let i = 0; i < decimated.length; i++) decimated[i] -= mean;
  let best = 0;
  for (let lag = MIN_LAG; lag <= Math.min(MAX_LAG, decimated.length - 1); lag++) {
    let product = 0;
    let head = 0;
    let tail = 0;
    for (let i = 0; i + lag < decimated.length; i++) {
      product += decimated[i] * decimated[i + lag];
      head += decimated[i] * decimated[i];
      tail += decimated[i + lag] * decimated[i + lag];
    }
    if (head > 0 && tail > 0) best = Math.max(best, product / Math.sqrt(head * tail));
  }
  return best;
}

/** Speech probability of successive chunks of one stream, against its own noise floor. */
export class SpeechProbability {
  private floorDb: number | null = null;

  next(chunk: Float32Array): number {
    const level = levelDb(chunk);
    const floor = this.floorDb ?? Math.max(level, LOWEST_FLOOR_DB);
    const snr = level - Math.max(floor, ABSOLUTE_FLOOR_DB);
    let probability = 1 / (1 + Math.exp(-(snr - SNR_CENTRE_DB) / SNR_SLOPE_DB));
    if (voicing(chunk) < VOICED_CORRELATION) probability = Math.min(probability, UNVOICED_CAP);
    this.floorDb = nextFloor(floor, level, probability >= 0.5);
    return probability;
  }
}

// The floor creeps up (slowly under speech, faster under noise) and drops quickly towards a quieter level.
function nextFloor(floor: number, level: number, speech: boolean): number {
  const risePerChunk = ((speech ? FLOOR_RISE_SPEECH_DB_PER_S : FLOOR_RISE_NOISE_DB_PER_S) * CHUNK_MS) / 1000;
  const next = level > floor ? Math.min(level, floor + risePerChunk) : floor + (level - floor) * FLOOR_FALL_RATE;
  return Math.max(next, LOWEST_FLOOR_DB);
}

export type SegmentEvent = "speech_start" | "speech_end" | "prehold_start" | "prehold_release";

const START_WINDOW = 5;
const START_COUNT = 4;
const START_PROBABILITY = 0.65;
const END_PROBABILITY = 0.35;
const PREHOLD_CHUNKS = 2;
const PREHOLD_PROBABILITY = 0.7;
const PREHOLD_RELEASE_MS = 200;

/** Speech segments from chunk probabilities; `endHoldMs` of quiet chunks end a segment. */
export class SpeechSegmenter {
  speaking = false;
  private recent: number[] = [];
  private quietMs = 0;
  private strongRun = 0;
  private preHold = false;
  private sinceStrongMs = 0;

  constructor(private readonly endHoldMs: number) {}

  next(probability: number): SegmentEvent[] {
    const events: SegmentEvent[] = [];
    this.recent = [...this.recent, probability].slice(-START_WINDOW);
    const strong = probability >= PREHOLD_PROBABILITY;
    this.strongRun = strong ? this.strongRun + 1 : 0;
    this.sinceStrongMs = strong ? 0 : this.sinceStrongMs + CHUNK_MS;
    if (!this.preHold && this.strongRun >= PREHOLD_CHUNKS) {
      this.preHold = true;
      events.push("prehold_start");
    } else if (this.preHold && this.sinceStrongMs >= PREHOLD_RELEASE_MS) {
      this.preHold = false;
      events.push("prehold_release");
    }
    if (!this.speaking && this.recent.filter((value) => value >= START_PROBABILITY).length >= START_COUNT) {
      this.speaking = true;
      this.quietMs = 0;
      events.push("speech_start");
    } else if (this.speaking) {
      this.quietMs = probability < END_PROBABILITY ? this.quietMs + CHUNK_MS : 0;
      if (this.quietMs >= this.endHoldMs) {
        this.speaking = false;
        events.push("speech_end");
      }
    }
    return events;
  }
}

/** One stream's chunking, probability and segments. */
class StreamActivity {
  private probability = new SpeechProbability();
  private segmenter: SpeechSegmenter;
  private rest = new Float32Array(0);

  constructor(endHoldMs: number) {
    this.segmenter = new SpeechSegmenter(endHoldMs);
  }

  get speaking(): boolean {
    return this.segmenter.speaking;
  }

  feed(samples: Float32Array): SegmentEvent[] {
    const joined = new Float32Array(this.rest.length + samples.length);
    joined.set(this.rest);
    joined.set(samples, this.rest.length);
    const events: SegmentEvent[] = [];
    let at = 0;
    for (; at + CHUNK_SAMPLES <= joined.length; at += CHUNK_SAMPLES) {
      events.push(...this.segmenter.next(this.probability.next(joined.subarray(at, at + CHUNK_SAMPLES))));
    }
    this.rest = joined.slice(at);
    return events;
  }
}

const MIC_END_HOLD_MS = 600;
const CALL_END_HOLD_MS = 300;
const MIC_LOST_MS = 200;
const LOSS_CHECK_MS = 100;
const MAX_QUESTIONS = 500;

type Question = {
  endedAt?: number;
  answerStartedAt?: number;
  hintReadyAt?: number;
  hintShownAt?: number;
  shownWhileSpeaking?: boolean;
};

export type MicVadSummary = {
  questions: number;
  answersStarted: number;
  hintsReadyLate: number;
  hintsShownLate: number;
  hintsShownWhileSpeaking: number;
  /** Median time from a shown hint to the start of the answer; null without such pairs. */
  medianLeadMs: number | null;
};

export type MicVadDetectorOptions = {
  port: NativePort;
  now?: () => number;
};

export class MicVadDetector {
  private readonly port: NativePort;
  private readonly now: () => number;
  private readonly microphone: MicrophoneSource;
  private mic = new StreamActivity(MIC_END_HOLD_MS);
  private call = new StreamActivity(CALL_END_HOLD_MS);
  private questions: Question[] = [];
  private questionsAsked = 0;
  private lastMicChunkAt: number | null = null;
  private lossTimer: ReturnType<typeof setInterval> | undefined;
  private unlistenCall: Unlisten | null = null;
  // Bumped by every start and stop: a start overtaken by a stop leaves nothing listening.
  private runs = 0;

  constructor({ port, now = Date.now }: MicVadDetectorOptions) {
    this.port = port;
    this.now = now;
    this.microphone = new MicrophoneSource(port, {
      onFrame: (frame) => this.noteMicrophoneFrame(frame),
      onError: (error) => this.trace("mic_error", { message: error.message }),
    });
  }

  async start(): Promise<void> {
    const run = ++this.runs;
    this.lossTimer = setInterval(() => this.checkMicrophoneLost(), LOSS_CHECK_MS);
    const unlisten = await this.port.listen("audio-frame", ({ payload }) => this.noteCallFrame(payload));
    if (run !== this.runs) return unlisten();
    this.unlistenCall = unlisten;
    await this.port
      .invoke("set_audio_streaming", { enabled: true })
      .catch((error: unknown) => this.trace("call_audio_error", { message: String(error) }));
    await this.microphone.start().catch((error: unknown) => this.trace("mic_error", { message: String(error) }));
  }

  async stop(): Promise<void> {
    this.runs++;
    clearInterval(this.lossTimer);
    this.lossTimer = undefined;
    this.unlistenCall?.();
    this.unlistenCall = null;
    await this.port.invoke("set_audio_streaming", { enabled: false }).catch(() => undefined);
    await this.microphone.stop();
    this.trace("summary", this.summary());
  }

  private noteCallFrame(payload: string): void {
    for (const event of this.call.feed(samplesOf(decodeAudioFrame(payload)))) {
      this.trace(event, { stream: "call" });
      if (event === "speech_start") this.beginQuestion();
      if (event === "speech_end") this.endQuestion();
    }
  }

  /** A hint for the latest question is ready; only the first one of a question counts. */
  noteHintReady(): void {
    const question = this.questions.at(-1);
    if (!question || question.hintReadyAt !== undefined) return;
    question.hintReadyAt = this.now();
    this.trace("hint_ready", { late: question.answerStartedAt !== undefined });
  }

  /** A hint for the latest question is on screen; only the first one of a question counts. */
  noteHintShown(): void {
    const question = this.questions.at(-1);
    if (!question || question.hintShownAt !== undefined) return;
    question.hintShownAt = this.now();
    question.shownWhileSpeaking = this.mic.speaking;
    this.trace("hint_shown", { late: question.answerStartedAt !== undefined, whileSpeaking: this.mic.speaking });
  }

  summary(): MicVadSummary {
    const answers = this.questions.flatMap(({ answerStartedAt, ...question }) =>
      answerStartedAt === undefined ? [] : [{ ...question, answerStartedAt }],
    );
    const leads = answers.flatMap(({ hintShownAt, answerStartedAt }) =>
      hintShownAt === undefined ? [] : [answerStartedAt - hintShownAt],
    );
    return {
      questions: this.questions.length,
      answersStarted: answers.length,
      hintsReadyLate: answers.filter((answer) => isLate(answer.hintReadyAt, answer.answerStartedAt)).length,
      hintsShownLate: answers.filter((answer) => isLate(answer.hintShownAt, answer.answerStartedAt)).length,
      hintsShownWhileSpeaking: this.questions.filter((question) => question.shownWhileSpeaking).length,
      medianLeadMs: median(leads),
    };
  }

  private noteMicrophoneFrame(frame: Uint8Array): void {
    this.lastMicChunkAt = this.now();
    for (const event of this.mic.feed(samplesOf(frame))) {
      this.trace(event, { stream: "mic" });
      if (event === "speech_start") this.beginAnswer();
    }
  }

  private beginQuestion(): void {
    this.questions.push({});
    if (this.questions.length > MAX_QUESTIONS) this.questions.shift();
    this.trace("question", { number: ++this.questionsAsked });
  }

  private endQuestion(): void {
    const question = this.questions.at(-1);
    if (question) question.endedAt = this.now();
  }

  // The user's first speech after the interviewer stopped; talking over the question is not an answer.
  private beginAnswer(): void {
    const question = this.questions.at(-1);
    if (question?.endedAt === undefined || question.answerStartedAt !== undefined) return;
    question.answerStartedAt = this.now();
    this.trace("answer_start", { afterQuestionMs: question.answerStartedAt - question.endedAt });
  }

  private checkMicrophoneLost(): void {
    if (this.lastMicChunkAt === null || this.now() - this.lastMicChunkAt < MIC_LOST_MS) return;
    this.lastMicChunkAt = null;
    // Whatever the microphone was doing is unknown now: start over when chunks come back.
    if (this.mic.speaking) this.trace("speech_end", { stream: "mic", lost: true });
    this.mic = new StreamActivity(MIC_END_HOLD_MS);
    this.trace("mic_lost", {});
  }

  private trace(type: string, payload: object): void {
    const event = `mic_vad.${type}`;
    this.port.invoke("qa_trace", { event, payload: { ...payload, at: this.now() } }).catch(() => undefined);
  }
}

const isLate = (at: number | undefined, answerStartedAt: number) => at !== undefined && at > answerStartedAt;

function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
