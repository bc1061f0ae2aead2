// The listening path of the real app against the real quillora-service, as a
// user has it: from the end of a sentence played into the default output to
// its final transcript in the overlay's page, beside the service's own decode
// time for it, and the CPU of the app's processes (native and web) while it
// listens, beside the same app not listening. Prints figures, asserts nothing.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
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
import { cpuOver, median, printCpu, serviceDecodeMs, speechEnd, SPOKEN_QUESTIONS } from "../measure";

const CPU_SECONDS = Number(process.env.LIVE_BENCH_CPU_SECONDS ?? 20);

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
    printCpu("overlay shown, not listening", await cpuOver(appProcesses()[0], CPU_SECONDS));

    await startListening(app);
    printCpu("listening to silence", await cpuOver(appProcesses()[0], CPU_SECONDS));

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
