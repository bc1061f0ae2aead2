// A task on the screen, as a user solves it: another application shows a short
// coding task, the user opens the region picker from the overlay's menu, drags
// a region around the task with the mouse, adds a comment and presses Enter;
// the solution from the real service appears as a card among the answers, and
// is kept with the past meetings.
import { type ChildProcess, spawn } from "node:child_process";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  click,
  dataOf,
  findWindow,
  openOverlayMenu,
  passWelcome,
  screenshot,
  signInToOverlay,
  startFreshApp,
  startService,
  stopDriver,
  switchTo,
  textOf,
  typeInto,
  waitFor,
  xdotool,
  type AppSession,
  type ServiceRun,
} from "./harness";

let service: ServiceRun;
let app: AppSession;
let task: ChildProcess;

beforeEach(async () => {
  service = await startService();
  app = await startFreshApp();
  await signInToOverlay(app, "screen@example.org");
  const text = "Task: def twice(x): return x * 2 -- what does print(twice(21)) print?";
  task = spawn("xmessage", ["-geometry", "700x120+200+400", "-title", "coding-task", "-buttons", "", text], {
    stdio: "ignore",
  });
  await waitFor(() => findWindow("coding-task"));
});

afterEach(async () => {
  task.kill();
  await app.close();
  await service.stop();
});

afterAll(stopDriver);

describe("a task on the screen", () => {
  it("is picked with the mouse and solved into a card among the answers", async () => {
    await openOverlayMenu(app);
    await click(app, "[data-testid=overlay-screen-task]");
    await waitFor(() => findWindow("Screen Capture"));
    await switchTo(app, "capture-overlay-0");
    await waitFor(async () => (await textOf(app, "[data-testid=region-picker]")) !== null || undefined);

    xdotool("mousemove", "190", "390");
    xdotool("mousedown", "1");
    xdotool("mousemove", "600", "450");
    xdotool("mousemove", "910", "530");
    xdotool("mouseup", "1");
    await waitFor(async () => (await textOf(app, "[data-testid=picker-composer]")) !== null || undefined);
    await typeInto(app, ".picker-comment", "что выведет код?");
    await screenshot("screen-picker");
    xdotool("key", "Return");

    await waitFor(() => !findWindow("Screen Capture") || undefined);
    await switchTo(app, "main");
    await waitFor(async () => (await dataOf(app, ".overlay-answer", "card")) === "done" || undefined, 30_000).catch(
      async () => {
        throw new Error(`no solved card; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
      },
    );
    expect(await textOf(app, "[data-testid=answer-question]")).toBe("что выведет код?");
    expect(await textOf(app, "[data-testid=solution-card]")).toContain("Reading the screen task");
    await screenshot("overlay-screen-task");

    // Solved outside a call, the solution is kept on this computer: the meetings list has it.
    await app.invoke("open_dashboard", { route: "/chats" });
    await switchTo(app, "dashboard");
    await passWelcome(app);
    await app.invoke("open_dashboard", { route: "/chats" });
    await waitFor(async () => (await textOf(app, "[data-testid=meetings-row-title]")) || undefined);
  });
});
