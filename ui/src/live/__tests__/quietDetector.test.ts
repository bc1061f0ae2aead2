import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QuietDetector } from "../quietDetector";

const samples = (...values: number[]) => Float32Array.from(values);
const bytes = (...values: number[]) => new Uint8Array(samples(...values).buffer);
const SILENCE = samples(0, 0, 0, 0);

function setup() {
  const changes: boolean[] = [];
  const detector = new QuietDetector((quiet) => changes.push(quiet));
  /** Feeds `frame` every 100 ms for `ms`. */
  const feedFor = (ms: number, frame: Float32Array | Uint8Array = SILENCE) => {
    for (let elapsed = 0; elapsed < ms; elapsed += 100) {
      detector.feed(frame);
      vi.advanceTimersByTime(100);
    }
  };
  return { detector, changes, feedFor };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("QuietDetector", () => {
  it("turns quiet after 15 s without signal and back with the next signal", () => {
    const { detector, changes, feedFor } = setup();
    feedFor(15_000);
    expect(detector.quiet).toBe(false);
    detector.feed(SILENCE);
    expect(changes).toEqual([true]);
    detector.feed(samples(0, 0.25));
    expect(changes).toEqual([true, false]);
  });

  it("restarts the 15 s with every signal", () => {
    const { detector, feedFor } = setup();
    feedFor(10_000);
    detector.feed(samples(0.1));
    feedFor(10_000);
    expect(detector.quiet).toBe(false);
  });

  it.each([
    ["float samples at the threshold", samples(0, 0.000001, -0.000001), false],
    ["float samples just above it", samples(0, -0.0000011), true],
    ["bytes at the threshold", bytes(0.000001, 0), false],
    ["bytes of a loud sample", bytes(0, 0, -0.5), true],
  ])("counts %s as signal: %s", (_, frame, isSignal) => {
    const { detector, feedFor } = setup();
    feedFor(15_000, frame);
    detector.feed(frame);
    expect(detector.quiet).toBe(!isSignal);
  });

  it("starts its clock with the first frame and afresh after a reset", () => {
    const { detector, changes, feedFor } = setup();
    vi.advanceTimersByTime(60_000);
    detector.feed(SILENCE);
    expect(detector.quiet).toBe(false);
    feedFor(15_000);
    detector.feed(SILENCE);
    detector.reset();
    expect(changes).toEqual([true, false]);
    vi.advanceTimersByTime(60_000);
    feedFor(14_000);
    expect(detector.quiet).toBe(false);
  });
});
