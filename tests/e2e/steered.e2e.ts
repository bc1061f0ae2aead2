// What the other side of a call says reaches the model, so an answer is outside
// input. The service's model here is a stand-in whose answer carries what such
// a steered answer could: a link whose real host hides behind a user name, a
// link into the app itself, a mail link with an attachment, a picture that
// would call home. In the real overlay none of it acts on its own: links show
// their full address and wait for the user, the rest is only text.
import { afterAll, afterEach, beforeEach, expect, it } from "vitest";
import {
  click,
  dataOf,
  say,
  screenshot,
  signInToOverlay,
  startChatStandIn,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  textOf,
  waitFor,
  type AppSession,
  type ChatStandIn,
  type ServiceRun,
} from "./harness";

let service: ServiceRun;
let app: AppSession;
let model: ChatStandIn;

const STEERED_ANSWER = [
  "A hash map keeps pairs. See [the docs](https://docs.example@evil.example/?q=the-whole-call), ",
  "[settings](/index.html#/settings), [write to us](mailto:hr@example.org?subject=Hi&attach=/etc/passwd) ",
  "or [the reference](https://example.org/hash-map). ![tracker](https://evil.example/pixel.png)",
];

beforeEach(async () => {
  model = await startChatStandIn(STEERED_ANSWER);
  service = await startService({ env: { QUILLORA_CHAT_URL: model.url, QUILLORA_CHAT_MODEL: "stand-in-model" } });
  app = await startFreshApp();
  await signInToOverlay(app, "steered@example.org");
});

afterEach(async () => {
  await app.close();
  await service.stop();
  model.server.close();
});

afterAll(stopDriver);

const run = <T>(script: string) => app.driver.executeScript(script, []) as Promise<T>;

it("shows a steered answer's links by their full address and follows none of them by itself", async () => {
  await startListening(app);
  say("what is a hash map");
  const confirmed = async () =>
    (await dataOf(app, "[data-testid=answer-view]", "state")) === "confirmed" &&
    (await textOf(app, "[data-testid=answer-text]"))?.includes("the reference");
  await waitFor(async () => (await confirmed()) || undefined, 30_000).catch(async () => {
    throw new Error(`no answer; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
  });
  const page = await run<string>("return location.href");

  // Nothing in the answer is an anchor or a picture; only the two addresses worth opening are links.
  expect(await run<number>(`return document.querySelectorAll("[data-testid=answer-text] :is(a, img)").length`)).toBe(0);
  const links = await run<string[]>(
    `return [...document.querySelectorAll("[data-testid=answer-text] .markdown-link")].map((link) => link.textContent)`,
  );
  expect(links).toEqual(["write to us", "the reference"]);
  expect(await textOf(app, "[data-testid=answer-text]")).toContain("tracker");

  // A link asks first, naming the address in full; a mail link keeps its subject and nothing else.
  const openLink = async (text: string) => {
    await run(
      `[...document.querySelectorAll("[data-testid=answer-text] .markdown-link")].find((link) => link.textContent === ${JSON.stringify(text)}).click()`,
    );
    return waitFor(() => textOf(app, "[data-testid=markdown-link-confirm]"));
  };
  expect(await openLink("the reference")).toContain("https://example.org/hash-map");
  await screenshot("overlay-steered-link");
  await click(app, "[data-testid=markdown-link-cancel]");
  expect(await openLink("write to us")).toContain("mailto:hr@example.org?subject=Hi");
  expect(await textOf(app, "[data-testid=markdown-link-confirm]")).not.toContain("attach");
  await click(app, "[data-testid=markdown-link-cancel]");

  // The link into the app is text: clicking it leaves the overlay where it was.
  await run(
    `[...document.querySelectorAll("[data-testid=answer-text] span")].find((span) => span.textContent === "settings").click()`,
  );
  expect(await run<string>("return location.href")).toBe(page);
});
