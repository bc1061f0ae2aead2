// "Answer now" in the real overlay against the real quillora-service: for each
// spoken question, the time from asking to the first words painted, split into
// the service's own first-token time and what the app adds (the native HTTP
// client, the bridge, the stream reader, rendering), the page's own share from
// the first piece received to its paint, and the frame times while the answer
// streams in. Prints figures, asserts nothing.
import { it } from "vitest";
import {
  click,
  openOverlayMenu,
  overlayReady,
  say,
  signInToOverlay,
  startApp,
  startListening,
  startService,
  stopDriver,
  textOf,
  waitFor,
} from "../../tests/e2e/harness";
import { median, percentile, SPOKEN_QUESTIONS } from "../measure";

type Round = { asked: number; received: number; painted: number; frames: number[] };

// Watches the page for the next answer (marks newer than this script): its first painted words and every frame
// until it is confirmed.
const WATCH = `
  const since = performance.now();
  const mark = (name) => performance.getEntriesByName(name).filter((entry) => entry.startTime > since).at(-1)?.startTime;
  window.__round = { frames: [] };
  let last = since;
  const tick = (now) => {
    const received = mark("quillora:answer-first-piece");
    const view = document.querySelector("[data-testid=answer-view]");
    const text = document.querySelector("[data-testid=answer-text]")?.textContent ?? "";
    if (received !== undefined && text && window.__round.painted === undefined) window.__round.painted = now;
    if (window.__round.painted !== undefined) window.__round.frames.push(now - last);
    last = now;
    if (window.__round.painted !== undefined && view?.dataset.state === "confirmed") {
      Object.assign(window.__round, { asked: mark("quillora:answer-asked"), received, done: true });
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

it("answer now: first words and frames", async () => {
  const service = await startService();
  const app = await startApp();
  try {
    await overlayReady(app);
    // Only the answers asked for: hints of their own would answer first.
    await app.driver.executeScript(`localStorage.setItem("quillora_auto_suggest_enabled", "0")`, []);
    await signInToOverlay(app, "answer-bench@example.org");
    await startListening(app);

    const totals: number[] = [];
    const services: number[] = [];
    const pages: number[] = [];
    const frames: number[] = [];
    for (const question of SPOKEN_QUESTIONS) {
      const lastFinal = () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll("[data-testid=overlay-final]")].at(-1)?.textContent ?? ""`,
          [],
        ) as Promise<string>;
      const before = await lastFinal();
      say(question);
      await waitFor(async () => (await lastFinal()) !== before || undefined, 20_000);
      await app.driver.executeScript(WATCH, []);
      await openOverlayMenu(app);
      await click(app, "[data-testid=overlay-ask-now]");
      const round = await waitFor(
        async () =>
          ((await app.driver.executeScript(
            "return window.__round.done ? window.__round : null",
            [],
          )) as Round | null) ?? undefined,
        30_000,
      );
      const serviceMs = Number((await textOf(app, "[data-testid=answer-latency]"))?.replace(/\D/gu, "") ?? NaN);
      const total = round.painted - round.asked;
      totals.push(total);
      services.push(serviceMs);
      pages.push(round.painted - round.received);
      frames.push(...round.frames);
      console.log(
        `"${question}": first words painted ${total.toFixed(0)} ms after asking (service first token ${serviceMs} ms; ` +
          `first piece received → painted ${(round.painted - round.received).toFixed(1)} ms)`,
      );
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    const total = median(totals);
    const serviceMs = median(services);
    console.log(
      `median: first words ${total.toFixed(0)} ms after asking, service ${serviceMs} ms, the app adds ` +
        `${(total - serviceMs).toFixed(0)} ms = ${(((total - serviceMs) / total) * 100).toFixed(0)} % of it; ` +
        `page receive → paint ${median(pages).toFixed(1)} ms`,
    );
    console.log(
      `frames while answers stream: median ${median(frames).toFixed(1)} ms, p95 ${percentile(frames, 0.95).toFixed(1)} ms, ` +
        `max ${Math.max(...frames).toFixed(1)} ms over ${frames.length} frames`,
    );
  } finally {
    await app.close();
    await service.stop();
    await stopDriver();
  }
});
