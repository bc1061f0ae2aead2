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
import { median, serviceDecodeMs, speechEnd, SPOKEN_QUESTIONS } from "../measure";

// Longer than the pause that starts a new thought, so every question is one of its own.
const BETWEEN_QUESTIONS_MS = 4000;

type Hint = { episode: string; shownAt: number; confirmedAt?: number; firstTokenMs?: number };
type Final = { at: number; text: string };

// Records, by the page's clock, when each final line and each answer episode first show and when it is confirmed.
const WATCH = `
  window.__finals = [];
  window.__hints = [];
  const known = new WeakSet();
  new MutationObserver(() => {
    for (const line of document.querySelectorAll("[data-testid=overlay-final]")) {
      if (known.has(line)) continue;
      known.add(line);
      window.__finals.push({ at: Date.now(), text: line.textContent });
    }
    const answer = document.querySelector(".overlay-answer");
    const text = answer?.querySelector("[data-testid=answer-text]")?.textContent ?? "";
    if (!answer || !text.trim()) return;
    let hint = window.__hints.find((kept) => kept.episode === answer.dataset.episode);
    if (!hint) window.__hints.push((hint = { episode: answer.dataset.episode, shownAt: Date.now() }));
    const view = answer.querySelector("[data-testid=answer-view]");
    if (view?.dataset.state === "confirmed" && hint.confirmedAt === undefined) {
      hint.confirmedAt = Date.now();
      const latency = answer.querySelector("[data-testid=answer-latency]")?.textContent ?? "";
      hint.firstTokenMs = Number(latency.replace(/\\D/g, "")) || undefined;
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });`;

it("hints of their own: from the end of a spoken question to the hint", async () => {
  const service = await startService();
  const app = await startApp();
  try {
    await overlayReady(app);
    const key = await signIn(app, "hint-bench@example.org");
    await app.driver.executeScript(WATCH, []);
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
      const seen = (await app.driver.executeScript("return [window.__finals.length, window.__hints.length]", [])) as [
        number,
        number,
      ];
      const started = Date.now();
      spawnSync("paplay", [wav]);
      const ended = started + speechEnd(wav) * 1000;
      const hint = await waitFor(async () => {
        const hints = (await app.driver.executeScript("return window.__hints.slice(arguments[0])", [
          seen[1],
        ])) as Hint[];
        return hints.find((candidate) => candidate.confirmedAt !== undefined);
      }, 30_000).catch(async () => {
        const panel = await app.driver.executeScript("return document.body.innerText", []);
        throw new Error(`no confirmed hint for "${question}"; the panel shows: ${String(panel)}`);
      });
      // The hint may be confirmed from the partials before the final line shows.
      const final = await waitFor(
        async () =>
          ((await app.driver.executeScript("return window.__finals[arguments[0]]", [seen[0]])) as Final | null) ??
          undefined,
        20_000,
      );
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
