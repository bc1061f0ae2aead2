// Hints in the real overlay: a question spoken into the call and transcribed by
// the real service is answered without any key pressed, first as a draft, then
// confirmed; an acknowledgement after it gets no hint of its own. The panel
// lands in build/e2e-screens.
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  click,
  dataOf,
  say,
  screenshot,
  serviceGet,
  signInToOverlay,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  textOf,
  waitFor,
  type AppSession,
  type ServiceRun,
} from "./harness";

let service: ServiceRun;
let app: AppSession;
let key: string;

beforeEach(async () => {
  service = await startService();
  app = await startFreshApp();
  key = await signInToOverlay(app, "listener@example.org");
});

afterEach(async () => {
  await app.close();
  await service.stop();
});

afterAll(stopDriver);

const shownEpisode = () => dataOf(app, ".overlay-answer", "episode");
const heard = async () => (await textOf(app, "[data-testid=overlay-transcript]")) ?? "";

describe("hints on their own", () => {
  it("answers a spoken question without a key pressed, and gives an acknowledgement none", async () => {
    await startListening(app);
    say("what is a hash map");
    await waitFor(
      async () => (await dataOf(app, "[data-testid=answer-view]", "state")) === "confirmed" || undefined,
      30_000,
    ).catch(async () => {
      throw new Error(`no hint; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
    });
    expect(await textOf(app, "[data-testid=answer-question]")).toContain("hash");
    expect((await textOf(app, "[data-testid=answer-text]"))?.length).toBeGreaterThan(5);
    await screenshot("overlay-hint");
    const episode = await shownEpisode();

    say("okay, thanks");
    await waitFor(async () => /okay|thanks/u.test(await heard()) || undefined, 20_000);
    // Longer than the thought's silence and a hint's round trip: nothing new may appear.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    expect(await shownEpisode()).toBe(episode);
    expect(await textOf(app, "[data-testid=answer-question]")).toContain("hash");

    // The service keeps the hint the user was shown with the call, once it rested.
    const [session] = (await serviceGet<{ sessions: { id: string }[] }>(key, "/api/sessions")).sessions;
    const { events } = await serviceGet<{ events: { kind: string; content?: string }[] }>(
      key,
      `/api/sessions/${session.id}`,
    );
    const hints = events.filter((event) => event.kind === "hint");
    expect(hints).toHaveLength(1);
    expect(hints[0].content).toContain("hash");
  });

  it("opens the code panel for a coding question and draws the diagram of a design question", async () => {
    await startListening(app);
    say("write a function that reverses a linked list");
    await waitFor(
      async () => (await dataOf(app, "[data-testid=overlay-code]", "status")) === "done" || undefined,
      30_000,
    ).catch(async () => {
      throw new Error(`no code panel; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
    });
    expect(await textOf(app, "[data-testid=overlay-code-text]")).toContain("def ");
    await screenshot("overlay-code");
    await click(app, "[data-testid=overlay-code-close]");

    await new Promise((resolve) => setTimeout(resolve, 4000)); // a new thought
    say("how would you design a url shortener");
    await waitFor(async () => (await textOf(app, "[data-testid=overlay-show-design]")) || undefined, 30_000).catch(
      async () => {
        throw new Error(`no diagram offered; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
      },
    );
    await click(app, "[data-testid=overlay-show-design]");
    await waitFor(
      async () => (await dataOf(app, "[data-testid=overlay-design]", "status")) === "done" || undefined,
    ).catch(async () => {
      throw new Error(`no diagram; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
    });
    // The layout comes from a worker a moment after the answer.
    const busy = () =>
      app.driver.executeScript(`return document.querySelector("[data-testid=diagram]")?.getAttribute("aria-busy")`, []);
    await waitFor(async () => (await busy()) === "false" || undefined);
    const nodes = (await app.driver.executeScript(
      `return document.querySelectorAll("[data-testid=diagram-node]").length`,
      [],
    )) as number;
    expect(nodes).toBeGreaterThanOrEqual(2);
    await screenshot("overlay-design");
  });
});
