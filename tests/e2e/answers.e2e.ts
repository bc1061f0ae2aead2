// Answers in the real overlay: a question spoken into the call and transcribed
// by the real service is answered again on "Answer now", streamed into the
// panel as Markdown with its first-token time, and re-worded on request into a
// fuller answer tied to the call's transcript by its sources, which the panel
// lists. The panel lands in build/e2e-screens.
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  click,
  dataOf,
  openOverlayMenu,
  say,
  screenshot,
  serviceGet,
  signInToOverlay,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  switchTo,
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
  // Set up before (the dashboard's first-run page done), the dashboard itself not open during the call.
  await app.driver.executeScript(`localStorage.setItem("quillora.permissions_onboarded", "true")`, []);
  key = await signInToOverlay(app, "asker@example.org");
});

afterEach(async () => {
  await app.close();
  await service.stop();
});

afterAll(stopDriver);

const answerState = () => dataOf(app, "[data-testid=answer-view]", "state");

async function confirmedAnswer(): Promise<string> {
  await waitFor(async () => (await answerState()) === "confirmed" || undefined, 20_000).catch(async () => {
    throw new Error(`no confirmed answer; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
  });
  return (await textOf(app, "[data-testid=answer-text]")) ?? "";
}

describe("answer now", () => {
  it("answers the question just heard again, re-words it with the sources of the call", async () => {
    await startListening(app);
    say("what is a hash map");
    // The question gets its hint on its own first.
    const hint = await confirmedAnswer();
    const episode = await dataOf(app, ".overlay-answer", "episode");

    await openOverlayMenu(app);
    await click(app, "[data-testid=overlay-ask-now]");
    await waitFor(async () => (await dataOf(app, ".overlay-answer", "episode")) !== episode || undefined);
    const answer = await confirmedAnswer();
    expect(answer.length).toBeGreaterThan(hint.length / 2);
    expect(await textOf(app, "[data-testid=answer-question]")).toContain("hash");
    expect(await textOf(app, "[data-testid=answer-latency]")).toMatch(/\d/u);

    // The fuller answer rests on the final the service kept for this call (its receipt checked out).
    await click(app, "[data-testid=answer-refine-deeper]");
    await waitFor(async () => (await textOf(app, "[data-testid=answer-text]")) !== answer || undefined, 20_000);
    await confirmedAnswer();
    await waitFor(async () => Number(await dataOf(app, ".overlay-answer", "sources")) > 0 || undefined);
    await screenshot("overlay-answer");
    // Sources lists the question in the panel; opening it shows the meeting in the dashboard, highlighted there.
    await click(app, "[data-testid=overlay-answer-sources]");
    expect(await textOf(app, "[data-testid=overlay-answer-sources-view]")).toContain("hash");
    await screenshot("overlay-answer-sources");
    await click(app, "[data-testid=overlay-source-open]");
    await switchTo(app, "dashboard");
    await waitFor(
      async () => (await dataOf(app, "[data-testid=meeting-source-status]", "status")) === "confirmed" || undefined,
    );
    expect(await textOf(app, "[data-testid=meeting-source-quote]")).toContain("hash");
    await switchTo(app, "main");

    // The service heard that an answer became visible.
    const [session] = (await serviceGet<{ sessions: { id: string }[] }>(key, "/api/sessions")).sessions;
    const { events } = await serviceGet<{ events: { kind: string }[] }>(key, `/api/sessions/${session.id}`);
    expect(events.map((event) => event.kind)).toContain("observation");
  });

  it("says there is nothing to answer before anything was said", async () => {
    await startListening(app);
    await openOverlayMenu(app);
    await click(app, "[data-testid=overlay-ask-now]");
    await waitFor(async () => (await textOf(app, "[data-testid=overlay-answer-note]")) || undefined);
  });
});
