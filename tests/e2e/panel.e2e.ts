// The overlay's states as a user meets them in one call: ready, listening, a
// draft turning into an answer, paused, and offline while the service is away.
// Every state the panel passes through is recorded from the page; in each one
// the panel must hold its text without clipping it. Screens of them land in
// build/e2e-screens.
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  click,
  dataOf,
  say,
  screenshot,
  signInToOverlay,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  waitFor,
  type AppSession,
  type ServiceRun,
} from "./harness";

let service: ServiceRun;
let app: AppSession;

beforeEach(async () => {
  service = await startService();
  app = await startFreshApp();
  await signInToOverlay(app, "panel@example.org");
  // Every variant the panel shows, in order, as the page renders it.
  await app.driver.executeScript(
    `window.__variants = [];
     const record = () => {
       const variant = document.querySelector("[data-testid=overlay-panel]")?.dataset.variant;
       if (variant && window.__variants.at(-1) !== variant) window.__variants.push(variant);
     };
     record();
     new MutationObserver(record).observe(document.body, { subtree: true, childList: true, attributes: true });`,
    [],
  );
});

afterEach(async () => {
  await app.close();
  await service.stop();
});

afterAll(stopDriver);

const variant = () => dataOf(app, "[data-testid=overlay-panel]", "variant");
const waitForVariant = (wanted: string | string[], timeoutMs = 20_000) =>
  waitFor(async () => ([wanted].flat().includes((await variant()) ?? "") ? true : undefined), timeoutMs).catch(
    async () => {
      const seen = (await app.driver.executeScript("return window.__variants", [])) as string[];
      throw new Error(`the panel never showed ${[wanted].flat().join(" or ")}; it went ${seen.join(" → ")}`);
    },
  );
// An answer shown: as it was drafted, or corrected by the complete question.
const ANSWERED = ["committed", "corrected"];

/** Whether some text of the panel runs past its box (cut off, or hidden behind a scroll it should not need). */
const clipped = async () =>
  (await app.driver.executeScript(
    `const panel = document.querySelector("[data-testid=overlay-panel]");
     return [panel, ...panel.querySelectorAll("*")]
       .filter((element) => getComputedStyle(element).overflowX !== "auto")
       .some((element) => element.scrollWidth > element.clientWidth + 1);`,
    [],
  )) as boolean;

async function look(name: string): Promise<void> {
  expect(await clipped(), `${name}: text runs past the panel`).toBe(false);
  await screenshot(name);
}

describe("the panel's states", () => {
  it("shows each state of a call, holding its text in every one", async () => {
    await waitForVariant("idle");
    await look("panel-idle");

    await startListening(app);
    await waitForVariant("listening");
    await look("panel-listening");

    say("tell me about your last project");
    await waitForVariant(ANSWERED, 30_000);
    await look("panel-answer");

    await click(app, "[data-testid=overlay-start]");
    await waitForVariant("paused");
    await look("panel-paused");
    await click(app, "[data-testid=overlay-start]");

    const data = service.data;
    await service.stop();
    await waitForVariant("offline");
    await look("panel-offline");
    service = await startService({ data });
    await waitForVariant(["listening", ...ANSWERED], 30_000);

    const seen = (await app.driver.executeScript("return window.__variants", [])) as string[];
    // The draft shows while the question is still spoken, and turns into the answer.
    expect(seen).toEqual(expect.arrayContaining(["idle", "listening", "provisional", "paused", "offline"]));
    const answered = seen.findIndex((shown) => ANSWERED.includes(shown));
    expect(answered).toBeGreaterThan(seen.indexOf("provisional"));
  });
});
