// The whole road, measured: the interview of the whole-road test plays through
// the speakers and the microphone while the real app listens to the real
// service. Prints, per question, the time from the end of its speech to the
// hint in the overlay split into the service's parts (the final transcript, the
// answer's first token) and the client's; the CPU of the app's processes while
// listening to silence and to the interview; their memory with the overlay
// listening and with the dashboard open, and their start-up to the overlay's
// first paint (the median of a few cold starts), each beside the smallest GTK +
// WebKitGTK program showing one web view. QUILLORA_BENCH_BEFORE=<another build's
// quillora> adds that build's start-up (started in turn with this one) and CPU
// (a call of its own after this build's). Asserts nothing.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { it } from "vitest";
import {
  openDashboard,
  appProcesses,
  serviceGet,
  signInToOverlay,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  waitFor,
  type AppSession,
} from "../../tests/e2e/harness";
import {
  hearCandidateOnMicrophone,
  overlayRecord,
  playInterview,
  questionsOf,
  recordInterview,
  watchOverlay,
  type PlacedLine,
  type ShownHint,
} from "../../tests/e2e/interview";
import {
  cpuOver,
  cpuSeconds,
  cpuSince,
  familyOf,
  median,
  pssOf,
  printCpu,
  processStartMs,
  speechEnd,
  total,
} from "../measure";

const MINIMAL_VIEW = resolve(import.meta.dirname, "../../build/bench/minimal_view_bench");
// Long enough for a web process to finish its start-up allocations before its memory is read.
const SETTLE_MS = 8000;
// The page's first paint, by its own paint timing, in milliseconds since the epoch.
const FIRST_PAINT = `const [paint] = performance.getEntriesByType("paint");
  return paint ? performance.timeOrigin + paint.startTime : null;`;

const settle = () => new Promise((done) => setTimeout(done, SETTLE_MS));
const mb = (value: number) => `${value.toFixed(1)} MB`;
const ms = (value: number) => (Number.isFinite(value) ? `${Math.round(value)} ms` : "?");
const breakdown = (pss: Map<string, number>) => [...pss].map(([name, value]) => `${name} ${mb(value)}`).join(", ");

const STARTUPS = Number(process.env.QUILLORA_BENCH_STARTUPS ?? 5);
const BEFORE = process.env.QUILLORA_BENCH_BEFORE;
const SILENCE_SECONDS = Number(process.env.QUILLORA_BENCH_SILENCE_SECONDS ?? 20);

/** The yardstick: the minimal program's start-up to its first paint and, when asked, its settled memory. */
async function measureMinimalView(settled = false): Promise<{ startupMs: number; pss: Map<string, number> }> {
  const program = spawn(MINIMAL_VIEW, [], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const started = processStartMs(program.pid!);
    const lines = createInterface({ input: program.stdout! });
    const painted = await new Promise<number>((done) =>
      lines.on("line", (line) => line.startsWith("first-paint ") && done(Number(line.split(" ")[1]))),
    );
    if (settled) await settle();
    return { startupMs: painted - started, pss: settled ? pssOf(program.pid!) : new Map() };
  } finally {
    program.kill();
  }
}

/** A cold start of the app (this build's unless another is named) to its overlay's first paint. */
async function appStartupMs(binary?: string): Promise<number> {
  const app = await startFreshApp(binary);
  try {
    const painted = await waitFor(
      async () => ((await app.driver.executeScript(FIRST_PAINT, [])) as number) ?? undefined,
    );
    return painted - processStartMs(appProcesses()[0]);
  } finally {
    await app.close();
  }
}

/** Median start-ups of the one-view program, this build and the build before, started in turn. */
async function printStartups(): Promise<void> {
  const runs: Record<"view" | "app" | "before", number[]> = { view: [], app: [], before: [] };
  for (let run = 0; run < STARTUPS; run++) {
    runs.view.push((await measureMinimalView()).startupMs);
    runs.app.push(await appStartupMs());
    if (BEFORE) runs.before.push(await appStartupMs(BEFORE));
  }
  const view = median(runs.view);
  const beside = (values: number[]) => `${ms(median(values))} (${(median(values) / view).toFixed(2)}×)`;
  console.log(
    `start-up to the first paint, median of ${STARTUPS} cold starts: the app's overlay ${beside(runs.app)}` +
      (BEFORE ? `, the build before ${beside(runs.before)}` : "") +
      `, one web view ${ms(view)}`,
  );
}

type Final = { kind: string; content: string; final_at?: string; decode_ms?: number };

/** One question's way to its hint, in ms from the end of its speech. */
type Road = { question: string; draft: number; confirmed: number; final: number; decode: number; firstToken: number };

function roadOf(
  line: PlacedLine,
  next: PlacedLine | undefined,
  startedAt: number,
  hints: ShownHint[],
  finals: Final[],
) {
  const at = (seconds: number) => startedAt + seconds * 1000;
  const ended = at(line.startS + speechEnd(line.wav));
  const until = next ? at(next.startS) : Number.POSITIVE_INFINITY;
  const hint = hints.find((shown) => shown.shownAt > at(line.startS) && shown.shownAt < until);
  const final = finals.find((kept) => {
    const finalAt = Date.parse(kept.final_at ?? "");
    return finalAt > ended - 1000 && finalAt < until;
  });
  return {
    question: line.text,
    draft: hint ? hint.shownAt - ended : Number.NaN,
    confirmed: hint?.confirmedAt !== undefined ? hint.confirmedAt - ended : Number.NaN,
    final: final ? Date.parse(final.final_at!) - ended : Number.NaN,
    decode: final?.decode_ms ?? Number.NaN,
    firstToken: hint?.firstTokenMs ?? Number.NaN,
  } satisfies Road;
}

function printRoads(roads: Road[]): void {
  for (const road of roads)
    console.log(
      `"${road.question}": first hint words ${ms(road.draft)}, confirmed ${ms(road.confirmed)} after the speech ` +
        `ended; the service's final at ${ms(road.final)} (decode ${ms(road.decode)}), first answer token ` +
        `${ms(road.firstToken)}`,
    );
  const known = roads.filter((road) => [road.confirmed, road.final, road.firstToken].every(Number.isFinite));
  const confirmed = median(known.map((road) => road.confirmed));
  const final = median(known.map((road) => road.final));
  const firstToken = median(known.map((road) => road.firstToken));
  const client = confirmed - final - firstToken;
  console.log(
    `median of ${known.length} questions: first hint words ${ms(median(roads.map((road) => road.draft)))} and the ` +
      `confirmed hint ${ms(confirmed)} after the end of speech = service ${ms(final + firstToken)} ` +
      `(final transcript ${ms(final)}, first answer token ${ms(firstToken)}) + client ${ms(client)}; ` +
      `the client's share ${(client / confirmed).toFixed(2)}`,
  );
}

type Call = { app: AppSession; key: string; root: number };

/** A fresh app of this build (or the one named) listening, with the user's microphone, settled. */
async function startCall(account: string, binary?: string): Promise<Call> {
  const app = await startFreshApp(binary);
  const root = appProcesses()[0];
  const key = await signInToOverlay(app, account);
  await hearCandidateOnMicrophone(app);
  await watchOverlay(app);
  await startListening(app);
  await settle();
  return { app, key, root };
}

/** The CPU of the app's processes while the call is silent, then while the interview plays; answers each question's road. */
async function listenToInterview({ app, key, root }: Call, build: string): Promise<Road[]> {
  printCpu(`${build}, listening to silence`, await cpuOver(root, SILENCE_SECONDS));
  const interview = recordInterview(mkdtempSync(join(tmpdir(), "quillora-road-bench-")));
  const pids = familyOf(root);
  const before = cpuSeconds(pids);
  const playback = playInterview(interview, "ci_mic_feed");
  await playback.done;
  printCpu(`${build}, the interview`, cpuSince(pids, before, (Date.now() - playback.startedAt) / 1000));

  const questions = questionsOf(interview);
  const lastQuestion = questions.at(-1)!;
  const hints = await waitFor(async () => {
    const shown = (await overlayRecord(app)).hints;
    const last = shown.at(-1);
    return last && last.shownAt > playback.startedAt + lastQuestion.startS * 1000 && last.confirmedAt
      ? shown
      : undefined;
  }, 30_000).catch(async () => (await overlayRecord(app)).hints);
  const [session] = (await serviceGet<{ sessions: { id: string }[] }>(key, "/api/sessions")).sessions;
  const { events } = await serviceGet<{ events: Final[] }>(key, `/api/sessions/${session.id}`);
  const finals = events.filter((event) => event.kind === "transcript");
  return questions.map((line, index) => roadOf(line, questions[index + 1], playback.startedAt, hints, finals));
}

it("the whole road: latency per question, CPU, memory and start-up beside one web view", async () => {
  await printStartups();
  const minimal = await measureMinimalView(true);
  const service = await startService();
  let call: Call | undefined;
  try {
    call = await startCall("road-bench@example.org");
    const listening = pssOf(call.root);
    printRoads(await listenToInterview(call, "this build"));

    await openDashboard(call.app, "/dashboard");
    await settle();
    const dashboard = pssOf(call.root);

    const yardstick = total(minimal.pss);
    console.log(`one web view (the minimal program): ${mb(yardstick)} PSS (${breakdown(minimal.pss)})`);
    for (const [label, pss] of [
      ["overlay listening", listening],
      ["dashboard open", dashboard],
    ] as const)
      console.log(
        `the app, ${label}: ${mb(total(pss))} PSS = ${(total(pss) / yardstick).toFixed(2)}× one web view ` +
          `(${breakdown(pss)})`,
      );
    await call.app.close();
    if (BEFORE) {
      call = await startCall("road-bench-before@example.org", BEFORE);
      await listenToInterview(call, "the build before");
      await call.app.close();
    }
    call = undefined;
  } finally {
    await call?.app.close();
    await service.stop();
    await stopDriver();
  }
});
