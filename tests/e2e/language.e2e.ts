// The interface speaks Russian by default; switching to English in the
// dashboard switches the overlay and the tray menu too. Screenshots of both
// windows in both languages land in build/e2e-screens.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  appBinary,
  openOverlayMenu,
  overlayReady,
  passWelcome,
  screenshot,
  startApp,
  stopDriver,
  switchTo,
  trayMenuLabels,
  waitFor,
  type AppSession,
} from "./harness";

let app: AppSession;

beforeEach(async () => {
  // A first start: nothing stored by the other tests of the run.
  app = await startApp(appBinary, { dataHome: mkdtempSync(join(tmpdir(), "quillora-first-start-")) });
  await overlayReady(app);
});

afterEach(async () => {
  await app.close();
});

afterAll(stopDriver);

const textOf = (selector: string) =>
  app.driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector]) as Promise<
    string | null
  >;

describe("the interface language", () => {
  it("starts in Russian and follows a switch to English in every window", async () => {
    // Past the short check of stored access at start.
    await waitFor(async () => (await textOf("[data-testid=overlay-status]")) === "Готова к разговору" || undefined);
    await openOverlayMenu(app);
    await screenshot("overlay-ru");
    // The status-bar item exists while screen-share protection is off.
    await app.invoke("set_content_protected", { enabled: false });
    expect(await waitFor(() => (trayMenuLabels().length ? trayMenuLabels() : undefined))).toEqual([
      "Открыть Квиллору",
      "Показать / скрыть панель",
      "Выйти из Квиллоры",
    ]);

    await app.invoke("open_dashboard", { route: null });
    await switchTo(app, "dashboard");
    // A first start shows the welcome page before any other.
    await waitFor(async () => (await textOf("[data-testid=welcome-page] h1")) === "Доступ к звуку" || undefined);
    expect(await app.driver.executeScript("return location.pathname", [])).toBe("/welcome");
    await screenshot("welcome-ru");
    await passWelcome(app);
    await app.invoke("open_dashboard", { route: "/appearance" });
    await waitFor(async () => (await textOf("[data-testid=language-select]")) !== null || undefined);
    expect(await textOf(".language-select span")).toBe("Язык интерфейса");
    await screenshot("dashboard-ru");

    await app.driver.executeScript(
      `const select = document.querySelector("[data-testid=language-select]");
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "en");
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      [],
    );
    await waitFor(async () => (await textOf(".language-select span")) === "Interface language" || undefined);
    await screenshot("dashboard-en");

    await switchTo(app, "main");
    await waitFor(async () => (await textOf("[data-testid=overlay-status]")) === "Ready for the call" || undefined);
    // The switch stays put: no window bounced it back.
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await textOf("[data-testid=overlay-status]")).toBe("Ready for the call");
    expect(await app.driver.executeScript(`return localStorage.getItem("quillora-lang")`, [])).toBe("en");
    expect(trayMenuLabels()).toEqual(["Open Quillora", "Show / hide panel", "Quit Quillora"]);
    await screenshot("overlay-en");
  });
});
