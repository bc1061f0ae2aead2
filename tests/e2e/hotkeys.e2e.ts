// Global hotkeys on a fresh install: with no shortcut set stored yet, the page
// registers the defaults at start, so Ctrl+Shift+Space hides and shows the panel.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  appBinary,
  appProcesses,
  findWindow,
  overlayReady,
  startApp,
  stopDriver,
  waitFor,
  xdotool,
  type AppSession,
} from "./harness";

let app: AppSession;

beforeEach(async () => {
  // A first start: nothing stored by the other tests of the run.
  app = await startApp(appBinary, { dataHome: mkdtempSync(join(tmpdir(), "quillora-first-start-")) });
  await waitFor(() => findWindow("Quillora"));
  await overlayReady(app);
});

afterEach(async () => {
  await app.close();
  await waitFor(() => appProcesses().length === 0 || undefined).catch(() => undefined);
});

afterAll(stopDriver);

describe("global hotkeys on a fresh install", () => {
  it("hide the overlay with Ctrl+Shift+Space and show it again", async () => {
    expect(await app.driver.executeScript(`return localStorage.getItem("shortcuts")`, [])).toBeNull();
    await waitFor(
      async () =>
        (await app.invoke<Record<string, string>>("get_registered_shortcuts")).toggle_window === "ctrl+shift+space" ||
        undefined,
    );

    xdotool("key", "ctrl+shift+space");
    await waitFor(() => !findWindow("Quillora") || undefined);
    xdotool("key", "ctrl+shift+space");
    await waitFor(() => findWindow("Quillora"));
  });
});
