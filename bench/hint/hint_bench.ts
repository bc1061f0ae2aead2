// Hints of their own in the real app against the real quillora-service: for
// each question played into the default output, the time from the end of its
// speech to the first hint words shown in the overlay and to the confirmed
// hint, beside the final transcript, the service's decode time for it and its
// first-token time for the hint on the same run. A draft may show before the
// speech ends (its time is then negative), and a hint pinned from the partials
// may be confirmed before the final shows. Prints figures, asserts nothing.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import {
  overlayReady,
  signIn,
  startApp,
  startListening,
  startService,
  stopDriver,
  waitFor,
} from "../../tests/e2e/harness";
import { overlayRecord, watchOverlay } from "../../tests/e2e/interview";
import { median, serviceDecodeMs, speechEnd, SPOKEN_QUESTIONS } from "../measure";

// Longer than the pause that starts a new thought, so every question is one of its own.
const BETWEEN_QUESTIONS_MS = 4000;

it("hints of their own: from the end of a spoken question to the hint", async () => {
  const service = await startService();
  const app = await startApp();
  try {
    await overlayReady(app);
    const key = await signIn(app, "hint-bench@example.org");
    await watchOverlay(app);
    await startListening(app);

    const dir = mkdtempSync(join(tmpdir(), "quillora-hint-bench-"));
    const shown: number[] = [];
    const confirmed: number[] = [];
    const decodes: number[] = [];
    const firstTokens: number[] = [];
    const finals: number[] = [];
    for (const [index, question] of SPOKEN_QUESTIONS.entries()) {
      const wav = join(dir, `${index}.wav`);
      execFileSync("espeak-ng", ["-v", "en-us+f2", "-s", "150", "-w", wav, question]);
      const before = await overlayRecord(app);
      const started = Date.now();
      spawnSync("paplay", [wav]);
      const ended = started + speechEnd(wav) * 1000;
      const hint = await waitFor(async () => {
        const { hints } = await overlayRecord(app);
        return hints.slice(before.hints.length).find((candidate) => candidate.confirmedAt !== undefined);
      }, 30_000).catch(async () => {
        const panel = await app.driver.executeScript("return document.body.innerText", []);
        throw new Error(`no confirmed hint for "${question}"; the panel shows: ${String(panel)}`);
      });
      // The hint may be confirmed from the partials before the final line shows.
      const final = await waitFor(async () => (await overlayRecord(app)).finals[before.finals.length], 20_000);
      const decodeMs = await serviceDecodeMs(key, index);
      shown.push(hint.shownAt - ended);
      confirmed.push(hint.confirmedAt! - ended);
      decodes.push(decodeMs);
      firstTokens.push(hint.firstTokenMs ?? Number.NaN);
      finals.push(final.at - ended);
      console.log(
        `"${question}" → "${final.text}": hint shown ${hint.shownAt - ended} ms, confirmed ` +
          `${hint.confirmedAt! - ended} ms after the speech ended (final ${final.at - ended} ms, ` +
          `service decode ${decodeMs} ms, service first token ${hint.firstTokenMs ?? "?"} ms)`,
      );
      await new Promise((resolve) => setTimeout(resolve, BETWEEN_QUESTIONS_MS));
    }
    const confirmedMs = median(confirmed);
    const firstTokenMs = median(firstTokens);
    console.log(
      `median: first hint words ${median(shown)} ms and the confirmed hint ${confirmedMs} ms after the end of ` +
        `speech; the final transcript ${median(finals)} ms (the service's decode ${median(decodes)} ms of it); ` +
        `the service's first hint token ${firstTokenMs} ms; the rest of the confirmed hint's time, ` +
        `${confirmedMs - firstTokenMs} ms, is the service's end-of-speech wait and the client's share ` +
        `(capture, delivery, the engine's pin, the page)`,
    );
  } finally {
    await app.close();
    await service.stop();
    await stopDriver();
  }
});
