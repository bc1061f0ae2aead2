// A task on the screen, as a user solves it: another application shows a short
// coding task, the user opens the region picker from the overlay's menu, drags
// a region around the task with the mouse, adds a comment and presses Enter;
// the solution from the real service appears as a card among the answers. A
// clarification makes a second version. Outside a call the versions are kept
// on this computer (and found again after a restart); during a call, with the
// call on the service.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  appBinary,
  click,
  dataOf,
  findWindow,
  keyring,
  openOverlayMenu,
  overlayReady,
  passWelcome,
  screenshot,
  serviceGet,
  signInToOverlay,
  startApp,
  startListening,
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

type Revision = { revision: number; fullText: string; change: { action: string; text?: string } };
type Artifact = { source: { frameCount: number; comment: string }; revisions: Revision[] };

let service: ServiceRun;
let app: AppSession;
let home: string;
let key: string;
let task: ChildProcess;

beforeEach(async () => {
  service = await startService();
  keyring("start");
  home = mkdtempSync(join(tmpdir(), "quillora-home-"));
  app = await startApp(appBinary, { dataHome: home });
  await overlayReady(app);
  key = await signInToOverlay(app, "screen@example.org");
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

/** Drags a region around the task with the real mouse, comments it and sends it (or holds it, with Shift). */
async function pickRegion(comment: string, key: "Return" | "shift+Return"): Promise<void> {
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
  if (comment) await typeInto(app, ".picker-comment", comment);
  await screenshot("screen-picker");
  xdotool("key", key);
  await waitFor(() => !findWindow("Screen Capture") || undefined);
  await switchTo(app, "main");
}

/** Picks the task and waits for its solved card, saved. */
async function solveTaskOnScreen(comment: string): Promise<void> {
  await pickRegion(comment, "Return");
  await waitFor(async () => (await dataOf(app, ".overlay-answer", "card")) === "done" || undefined, 30_000).catch(
    async () => {
      throw new Error(`no solved card; the panel shows: ${await textOf(app, "[data-testid=overlay-panel]")}`);
    },
  );
  // Solved, then saved: the status line says nothing more.
  await waitFor(async () => (await textOf(app, "[data-testid=overlay-shot-status]")) === null || undefined);
}

/** Asks for the solution again with a clarification and opens the version that comes back. */
async function clarify(text: string): Promise<void> {
  await click(app, "[data-testid=overlay-shot-refine]");
  await typeInto(app, "[data-testid=overlay-shot-clarification]", text);
  await click(app, "[data-testid=overlay-shot-send]");
  await waitFor(async () => (await textOf(app, "[data-testid=overlay-shot-open-version]")) || undefined, 30_000);
  await click(app, "[data-testid=overlay-shot-open-version]");
  await waitFor(async () => (await dataOf(app, "[data-testid=answer-view]", "revision")) === "2" || undefined);
}

describe("a task on the screen", () => {
  it("is solved into a card, clarified into a second version, and kept on this computer across a restart", async () => {
    await solveTaskOnScreen("что выведет код?");
    expect(await textOf(app, "[data-testid=answer-question]")).toBe("что выведет код?");
    expect(await textOf(app, "[data-testid=solution-card]")).toContain("Reading the screen task");
    await screenshot("overlay-screen-task");

    await clarify("print uses Python 3");
    expect(await textOf(app, "[data-testid=solution-card]")).toContain("With the clarification: print uses Python 3");
    await waitFor(async () => (await textOf(app, "[data-testid=overlay-shot-status]")) === null || undefined);
    await screenshot("overlay-screen-task-version-2");

    // The app starts again on the same computer: the meetings list has the task with its latest version.
    await app.close();
    app = await startApp(appBinary, { dataHome: home });
    await overlayReady(app);
    await app.invoke("open_dashboard", { route: "/chats" });
    await switchTo(app, "dashboard");
    await passWelcome(app);
    await app.invoke("open_dashboard", { route: "/chats" });
    await waitFor(async () => (await textOf(app, "[data-testid=meetings-row-title]")) || undefined, 20_000);
    await click(app, "[data-testid=meetings-row-title]");
    await waitFor(async () =>
      (await textOf(app, "[data-testid=meeting-solutions]"))?.includes("With the clarification: print uses Python 3"),
    );
    await screenshot("dashboard-screen-task");
  });

  it("taken in two frames during a call is kept with the call on the service, version by version", async () => {
    await startListening(app);
    await pickRegion("", "shift+Return");
    await solveTaskOnScreen("что выведет код?");
    await clarify("twice of 21");

    const [session] = (await serviceGet<{ sessions: { id: string }[] }>(key, "/api/sessions")).sessions;
    const stored = await waitFor(async () => {
      const { artifacts } = await serviceGet<{ artifacts: Artifact[] }>(
        key,
        `/api/sessions/${session.id}/screen-artifacts`,
      );
      return artifacts[0]?.revisions.length === 2 ? artifacts[0] : undefined;
    });
    expect(stored.revisions.map(({ revision, change }) => [revision, change])).toEqual([
      [1, { action: "initial" }],
      [2, { action: "clarify", text: "twice of 21" }],
    ]);
    expect(stored.revisions[1].fullText).toContain("With the clarification: twice of 21");
    // The held frame was stitched above the second one into one picture.
    expect(stored.source.frameCount).toBe(2);
    // The user's comment is kept as written; the frames' note only goes into the question.
    expect(stored.source.comment).toBe("что выведет код?");
  });
});
