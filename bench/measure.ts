// What the benches of the real app share: when speech ends in a WAV file, what
// the service kept of a call, the app's processes (CPU, memory, start time) and
// the statistics they print.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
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

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

/** The fields of /proc/<pid>/stat after the command name (field 3 is index 0). */
function statFields(pid: number): string[] {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

/** A process and every process it started (a web view's web and network processes), by process id. */
export function familyOf(root: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), Number(statFields(Number(entry))[1]));
    } catch {
      // ended meanwhile
    }
  }
  const family = [root];
  for (let i = 0; i < family.length; i++) {
    for (const [pid, parent] of parents) if (parent === family[i]) family.push(pid);
  }
  return family;
}

export function processName(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return String(pid);
  }
}

/** CPU seconds used so far by each process (user and system). */
export function cpuSeconds(pids: number[]): Map<number, number> {
  const used = new Map<number, number>();
  for (const pid of pids) {
    try {
      const fields = statFields(pid);
      used.set(pid, (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND);
    } catch {
      used.set(pid, 0);
    }
  }
  return used;
}

/** Percent of one core per process name of a family, from `before` (taken `seconds` ago) to now. */
export function cpuSince(pids: number[], before: Map<number, number>, seconds: number): Map<string, number> {
  const after = cpuSeconds(pids);
  const byName = new Map<string, number>();
  for (const pid of pids) {
    const name = processName(pid);
    const percent = (((after.get(pid) ?? 0) - (before.get(pid) ?? 0)) / seconds) * 100;
    byName.set(name, (byName.get(name) ?? 0) + percent);
  }
  return byName;
}

/** Percent of one core per process name of a process's family over a stretch of real time. */
export async function cpuOver(root: number, seconds: number): Promise<Map<string, number>> {
  const pids = familyOf(root);
  const before = cpuSeconds(pids);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  return cpuSince(pids, before, (performance.now() - started) / 1000);
}

/** Prints a per-name table of percents of a core; answers the total. */
export function printCpu(label: string, usage: Map<string, number>): number {
  const total = [...usage.values()].reduce((sum, percent) => sum + percent, 0);
  const parts = [...usage].map(([name, percent]) => `${name} ${percent.toFixed(1)} %`).join(", ");
  console.log(`${label.padEnd(28)} ${total.toFixed(1).padStart(5)} % of a core  (${parts})`);
  return total;
}

/** Proportional set size in MB per process name of a process's family (shared pages split between sharers). */
export function pssOf(root: number): Map<string, number> {
  const byName = new Map<string, number>();
  for (const pid of familyOf(root)) {
    try {
      const kb = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      const name = processName(pid);
      byName.set(name, (byName.get(name) ?? 0) + kb / 1024);
    } catch {
      // ended meanwhile
    }
  }
  return byName;
}

export const total = (values: Map<string, number>) => [...values.values()].reduce((sum, value) => sum + value, 0);

/** When a process started, in milliseconds since the epoch (to the kernel's tick, from its age since boot). */
export function processStartMs(pid: number): number {
  const startedAfterBoot = Number(statFields(pid)[19]) / TICKS_PER_SECOND;
  const upSeconds = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (upSeconds - startedAfterBoot) * 1000;
}
