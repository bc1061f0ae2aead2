// What the benches of the real app share: when speech ends in a WAV file, what
// the service kept of a call, and the statistics they print.
import { readFileSync } from "node:fs";
import { serviceGet, waitFor } from "../tests/e2e/harness";

/** Interview questions the benches speak into the call, one at a time. */
export const SPOKEN_QUESTIONS = [
  "what is a hash map",
  "how does garbage collection work",
  "tell me about binary search trees",
  "why would you use a queue",
  "what is the difference between a process and a thread",
  "how do you find a cycle in a linked list",
];

/** Seconds from the start of a WAV file to the end of its last 10 ms of speech. */
export function speechEnd(wav: string): number {
  const bytes = readFileSync(wav);
  const rate = bytes.readUInt32LE(24);
  let at = 12;
  while (bytes.toString("ascii", at, at + 4) !== "data") at += 8 + bytes.readUInt32LE(at + 4);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset + at + 8, bytes.readUInt32LE(at + 4) / 2);
  const window = rate / 100;
  let last = 0;
  for (let start = 0; start + window <= samples.length; start += window) {
    let energy = 0;
    for (let i = start; i < start + window; i++) energy += (samples[i] / 32768) ** 2;
    if (Math.sqrt(energy / window) >= 0.01) last = (start + window) / rate;
  }
  return last;
}

/** The decode time the service kept with the call's final transcript number `index`. */
export async function serviceDecodeMs(key: string, index: number): Promise<number> {
  const [session] = (await serviceGet<{ sessions: { id: string }[] }>(key, "/api/sessions")).sessions;
  type Event = { kind: string; decode_ms?: number };
  const finals = await waitFor(async () => {
    const { events } = await serviceGet<{ events: Event[] }>(key, `/api/sessions/${session.id}`);
    const kept = events.filter((event) => event.kind === "transcript");
    return kept.length > index ? kept : undefined;
  });
  return finals[index].decode_ms ?? Number.NaN;
}

export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const percentile = (values: number[], p: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
