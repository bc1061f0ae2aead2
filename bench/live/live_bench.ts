// The listening path of the real app against the real quillora-service, as a
// user has it: from the end of a sentence played into the default output to
// its final transcript in the overlay's page, beside the service's own decode
// time for it, and the CPU of the app's processes (native and web) while it
// listens, beside the same app not listening. Prints figures, asserts nothing.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import {
  appProcesses,
  overlayReady,
  signIn,
  startApp,
  startListening,
  startService,
  stopDriver,
  waitFor,
} from "../../tests/e2e/harness";
import { median, serviceDecodeMs, speechEnd, SPOKEN_QUESTIONS } from "../measure";

const CPU_SECONDS = Number(process.env.LIVE_BENCH_CPU_SECONDS ?? 20);
const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

/** The app and every process it started (the web views' processes), by process id. */
function familyOf(root: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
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

/** CPU seconds used so far by each process (user and system). */
function cpuSeconds(pids: number[]): Map<number, number> {
  const used = new Map<number, number>();
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      used.set(pid, (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND);
    } catch {
      used.set(pid, 0);
    }
  }
  return used;
}

function processName(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return String(pid);
  }
}

/** Percent of one core per process name over a stretch of real time. */
async function cpuOver(seconds: number): Promise<Map<string, number>> {
  const pids = familyOf(appProcesses()[0]);
  const before = cpuSeconds(pids);
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const elapsed = (performance.now() - started) / 1000;
  const after = cpuSeconds(pids);
  const byName = new Map<string, number>();
  for (const pid of pids) {
    const name = processName(pid);
    const percent = ((after.get(pid)! - before.get(pid)!) / elapsed) * 100;
    byName.set(name, (byName.get(name) ?? 0) + percent);
  }
  return byName;
}

function printCpu(label: string, usage: Map<string, number>): number {
  const total = [...usage.values()].reduce((sum, percent) => sum + percent, 0);
  const parts = [...usage].map(([name, percent]) => `${name} ${percent.toFixed(1)} %`).join(", ");
  console.log(`${label.padEnd(28)} ${total.toFixed(1).padStart(5)} % of a core  (${parts})`);
  return total;
}

it("listening: latency of finals and CPU", async () => {
  const service = await startService();
  const app = await startApp();
  try {
    await overlayReady(app);
    const key = await signIn(app, "bench@example.org");
    // When each final line appears in the page.
    await app.driver.executeScript(
      `window.__finals = [];
       const known = new WeakSet();
       new MutationObserver(() => {
         for (const line of document.querySelectorAll("[data-testid=overlay-final]")) {
           if (known.has(line)) continue;
           known.add(line);
           window.__finals.push({ at: Date.now(), text: line.textContent });
         }
       }).observe(document.body, { childList: true, subtree: true });`,
      [],
    );
    printCpu("overlay shown, not listening", await cpuOver(CPU_SECONDS));

    await startListening(app);
    printCpu("listening to silence", await cpuOver(CPU_SECONDS));

    const dir = mkdtempSync(join(tmpdir(), "quillora-bench-"));
    const totals: number[] = [];
    const decodes: number[] = [];
    for (const [index, sentence] of SPOKEN_QUESTIONS.entries()) {
      const wav = join(dir, `${index}.wav`);
      execFileSync("espeak-ng", ["-v", "en-us+f2", "-s", "150", "-w", wav, sentence]);
      const seen = (await app.driver.executeScript("return window.__finals.length", [])) as number;
      const started = Date.now();
      spawnSync("paplay", [wav]);
      const ended = started + speechEnd(wav) * 1000;
      const final = await waitFor(
        async () =>
          ((await app.driver.executeScript("return window.__finals[arguments[0]]", [seen])) as {
            at: number;
            text: string;
          } | null) ?? undefined,
        20_000,
      );
      const decodeMs = await serviceDecodeMs(key, index);
      totals.push(final.at - ended);
      decodes.push(decodeMs);
      console.log(
        `"${sentence}" → "${final.text}": ${final.at - ended} ms after the speech ended (service decode ${decodeMs} ms)`,
      );
      await new Promise((resolve) => setTimeout(resolve, 1500));
    }
    const total = median(totals);
    const decode = median(decodes);
    console.log(
      `median: final ${total} ms after the end of speech, service decode ${decode} ms; ` +
        `everything else (capture, delivery, the service's wait for the end of speech, socket, page) ${total - decode} ms = ` +
        `${(((total - decode) / total) * 100).toFixed(0)} % of it`,
    );
  } finally {
    await app.close();
    await service.stop();
    await stopDriver();
  }
});
