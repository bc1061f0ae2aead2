// The overlay and dashboard windows on a real X server with a window manager:
// placement and resizing, click-through and drag by real pointer events, the
// keyboard focus, the stealth self-test, and the dashboard's close button.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  answerSaveDialog,
  appProcesses,
  findWindow,
  geometryOf,
  movePointer,
  openOverlayMenu,
  overlayReady,
  recordedEvents,
  recordEvents,
  screenPixel,
  startApp,
  stopDriver,
  waitFor,
  xdotool,
  type AppSession,
  type Geometry,
} from "./harness";

let app: AppSession;
let overlay: string;
let helpers: ChildProcess[] = [];

beforeEach(async () => {
  app = await startApp();
  overlay = await waitFor(() => findWindow("Quillora"));
  await overlayReady(app);
  await overlayAt(PANEL); // the page has sized its window
});

afterEach(async () => {
  for (const helper of helpers) helper.kill();
  await Promise.all(
    helpers.map((helper) => new Promise((done) => (helper.exitCode !== null ? done(null) : helper.once("exit", done)))),
  );
  helpers = [];
  await app.close();
  await waitFor(() => appProcesses().length === 0 || undefined).catch(() => undefined);
});

afterAll(stopDriver);

// Where the collapsed panel sits: centred at the top of the 1920-wide screen, at the size the page asks for.
const PANEL = { x: 780, y: 54, width: 360, height: 56 };

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A window of another application that reports the clicks it receives. */
async function startEventWindow(geometry: string): Promise<{ id: string; clicks: () => number }> {
  const xev = spawn("xev", ["-geometry", geometry, "-event", "mouse"], { stdio: ["ignore", "pipe", "ignore"] });
  helpers.push(xev);
  let output = "";
  xev.stdout!.on("data", (chunk) => (output += chunk));
  const id = await waitFor(() => findWindow("Event Tester"));
  return { id, clicks: () => output.split("ButtonPress event").length - 1 };
}

async function overlayAt(expected: Partial<Geometry>): Promise<Geometry> {
  return waitFor(() => {
    const now = geometryOf(overlay);
    return Object.entries(expected).every(([key, value]) => now[key as keyof Geometry] === value) ? now : undefined;
  });
}

/** Records the mouse-downs the overlay's page receives. */
async function recordPageClicks(): Promise<() => Promise<number>> {
  await app.driver.executeScript(
    `window.__pageClicks = 0; document.addEventListener("mousedown", () => window.__pageClicks++, true);`,
    [],
  );
  return async () => (await app.driver.executeScript("return window.__pageClicks", [])) as number;
}

function isPanelDark([r, g, b]: [number, number, number]): boolean {
  return Math.max(r, g, b) < 60;
}

describe("the overlay panel", () => {
  it("starts top-centre, resizes about its centre and top edge, and stays on every workspace", async () => {
    await app.invoke("set_window_height", { height: 99 });
    await overlayAt({ x: 790, y: 54, width: 340, height: 99 });
    await app.invoke("set_overlay_size", { width: 600, height: 232 });
    const grown = await overlayAt({ x: 660, y: 54, width: 600, height: 232 });

    // The page draws its panel at the top; the rest of the window is see-through.
    await waitFor(() => isPanelDark(screenPixel(grown.x + 300, grown.y + 27)) || undefined);
    await waitFor(() => !isPanelDark(screenPixel(grown.x + 300, grown.y + 150)) || undefined);

    xdotool("set_num_desktops", "2");
    try {
      xdotool("set_desktop", "1");
      await pause(300);
      expect(isPanelDark(screenPixel(grown.x + 300, grown.y + 27))).toBe(true);
    } finally {
      xdotool("set_desktop", "0");
      xdotool("set_num_desktops", "1");
    }
  });

  it("grows to hold its menu and opens the dashboard from it", async () => {
    await openOverlayMenu(app);
    const menuBottom = (await app.driver.executeScript(
      `return document.querySelector("[data-testid=overlay-menu]").getBoundingClientRect().bottom`,
      [],
    )) as number;
    expect(menuBottom).toBeGreaterThan(PANEL.height);
    await overlayAt({ ...PANEL, height: Math.round(menuBottom + 8) });
    await waitFor(
      () => isPanelDark(screenPixel(PANEL.x + PANEL.width - 20, PANEL.y + Math.round(menuBottom) - 20)) || undefined,
    );

    await app.driver.executeScript(`document.querySelector("[data-testid=overlay-open-app]").click()`, []);
    await waitFor(() => findWindow("Quillora - Dashboard"));
    await overlayAt(PANEL);
  });

  it("stays above other windows, switched back to the top level when shown", async () => {
    const other = await startEventWindow("1000x400+460+0");
    xdotool("windowactivate", "--sync", other.id);
    await pause(300);
    expect(isPanelDark(screenPixel(960, 80))).toBe(true);

    await app.invoke("set_always_on_top", { enabled: false });
    await app.invoke("toggle_main_window");
    await waitFor(() => !findWindow("Quillora") || undefined);
    await app.invoke("toggle_main_window");
    await waitFor(() => findWindow("Quillora"));
    xdotool("windowactivate", "--sync", other.id);
    await pause(300);
    expect(isPanelDark(screenPixel(960, 80))).toBe(true);
  });

  it("lets clicks through outside its interactive regions in native mode", async () => {
    const other = await startEventWindow("1000x400+460+0");
    await pause(300);
    const pageClicks = await recordPageClicks();
    await app.invoke("set_interactive_regions", { regions: [[0, 0, 100, 54]] });
    await app.invoke("set_click_through_mode", { mode: "native" });

    movePointer(930, 70); // over the overlay, outside the region
    await pause(300);
    xdotool("click", "1");
    await waitFor(() => other.clicks() === 1 || undefined);
    expect(await pageClicks()).toBe(0);

    movePointer(800, 70); // inside the region
    await pause(300);
    xdotool("click", "1");
    await waitFor(async () => (await pageClicks()) === 1 || undefined);
    expect(other.clicks()).toBe(1);

    await app.invoke("set_click_through_mode", { mode: "off" });
    await pause(300);
    xdotool("click", "1");
    movePointer(930, 70);
    xdotool("click", "1");
    await waitFor(async () => (await pageClicks()) === 3 || undefined);
    expect(other.clicks()).toBe(1);
  });

  it("in the stored native click-through mode reports its own parts: the space beside its menu lets clicks through", async () => {
    await app.driver.executeScript(
      `localStorage.setItem("quillora.click_through", "native"); setTimeout(() => location.reload(), 0);`,
      [],
    );
    await pause(500);
    await overlayReady(app);
    await openOverlayMenu(app);
    const grown = await waitFor(() => (geometryOf(overlay).height > 200 ? geometryOf(overlay) : undefined));
    const other = await startEventWindow("1000x400+460+0");
    await pause(300);
    const pageClicks = await recordPageClicks();

    movePointer(grown.x + 40, grown.y + 150); // inside the window, beside the menu
    await pause(300);
    xdotool("click", "1");
    await waitFor(() => other.clicks() === 1 || undefined);
    expect(await pageClicks()).toBe(0);

    movePointer(grown.x + 40, grown.y + 28); // on the panel
    await pause(300);
    xdotool("click", "1");
    await waitFor(async () => (await pageClicks()) === 1 || undefined);
    expect(other.clicks()).toBe(1);
  });

  it("follows the pointer when dragged by its status line and stops at the button release", async () => {
    const start = await overlayAt(PANEL);
    movePointer(start.x + 100, start.y + 20); // on the status line
    xdotool("mousedown", "1");
    try {
      await pause(300);
      movePointer(start.x + 200, start.y + 120);
      movePointer(start.x + 300, start.y + 220);
      await overlayAt({ x: start.x + 200, y: start.y + 200 });
    } finally {
      xdotool("mouseup", "1");
    }
    await pause(200);
    movePointer(50, 900);
    await pause(300);
    expect(geometryOf(overlay)).toMatchObject({ x: start.x + 200, y: start.y + 200 });
  });

  it("takes the keyboard focus only when asked, not by a click", async () => {
    const other = await startEventWindow("600x300+100+500");
    xdotool("windowactivate", "--sync", other.id);
    const pageClicks = await recordPageClicks();
    movePointer(960, 80);
    xdotool("click", "1");
    await waitFor(async () => (await pageClicks()) === 1 || undefined);
    expect(xdotool("getwindowfocus")).not.toBe(overlay);

    await app.invoke("grab_overlay_key");
    await waitFor(() => xdotool("getwindowfocus") === overlay || undefined);
    await waitFor(() => app.stdout().includes('[info]: "quillora" panel becomes key window!') || undefined);
    xdotool("windowactivate", "--sync", other.id);
    await waitFor(() => app.stdout().includes("[info]: panel resigned from key window!") || undefined);
  });
});

describe("global shortcuts", () => {
  it("toggle the overlay and reach the interface while another application has the focus", async () => {
    const binding = (action: string, key: string) => ({ action, key, enabled: true });
    await app.invoke("update_shortcuts", {
      config: {
        bindings: {
          toggle_window: binding("toggle_window", "ctrl+shift+space"),
          ask_now: binding("ask_now", "ctrl+shift+enter"),
        },
        customActions: [],
      },
    });
    expect(await app.invoke("get_registered_shortcuts")).toEqual({
      ask_now: "ctrl+shift+enter",
      toggle_window: "ctrl+shift+space",
    });
    const other = await startEventWindow("600x300+100+500");
    xdotool("windowactivate", "--sync", other.id);
    await recordEvents(app);

    xdotool("key", "ctrl+shift+space");
    await waitFor(() => !findWindow("Quillora") || undefined);
    xdotool("key", "Caps_Lock"); // a lock key must not stop a hotkey
    try {
      xdotool("key", "ctrl+shift+space");
      await waitFor(() => findWindow("Quillora"));
    } finally {
      xdotool("key", "Caps_Lock");
    }
    xdotool("key", "ctrl+shift+Return");
    const forwarded = await waitFor(async () => {
      const found = await recordedEvents(app, "custom-shortcut-triggered");
      return found.length ? found : undefined;
    });
    expect(forwarded[0].payload).toEqual({ action: "ask_now" });
    expect(app.stderr()).toContain("Registered shortcut: toggle_window -> ctrl+shift+space");
  });
});

describe("screen tasks", () => {
  /** Another application's window in one known colour, here under the panel. */
  async function orangeWindowUnderThePanel(): Promise<string> {
    const geometry = `600x200+${PANEL.x - 120}+0`;
    const args = ["-bg", "#ff8000", "-fg", "#ff8000", "-geometry", geometry, "-title", "orange", "-buttons", "", " "];
    helpers.push(spawn("xmessage", args, { stdio: "ignore" }));
    const id = await waitFor(() => findWindow("orange"));
    xdotool("windowactivate", "--sync", id);
    return id;
  }

  const isOrange = ([r, g, b]: number[]) => r > 200 && g > 90 && g < 170 && b < 70;

  it("photographs what lies under our windows, opens a picker over it and delivers the chosen region", async () => {
    const orange = await orangeWindowUnderThePanel();
    await recordEvents(app);
    await waitFor(() => isPanelDark(screenPixel(960, 81)) || undefined); // the panel is on screen, over the orange
    await app.invoke("start_screen_task");
    const picker = await waitFor(() => findWindow("Screen Capture"));
    expect(geometryOf(picker)).toMatchObject({ x: 0, y: 0, width: 1920, height: 1080 });
    await app.invoke("finish_screen_task", {
      coords: PANEL,
      monitorIndex: 0,
      comment: "what is this",
      style: "auto",
      collect: null,
    });
    await waitFor(() => !findWindow("Screen Capture") || undefined);
    // X11 cannot keep a window out of a photograph: the panel was withdrawn for it, and is back.
    await waitFor(() => isPanelDark(screenPixel(960, 81)) || undefined);
    const [captured] = await waitFor(async () => {
      const found = await recordedEvents(app, "screen-task-captured");
      return found.length ? found : undefined;
    });
    const payload = captured.payload as { image: string; comment: string; collect: boolean };
    expect(payload).toMatchObject({ comment: "what is this", collect: false });
    const file = join(mkdtempSync(join(tmpdir(), "quillora-shot-")), "shot.jpg");
    writeFileSync(file, Buffer.from(payload.image.replace("data:image/jpeg;base64,", ""), "base64"));
    expect(execFileSync("identify", ["-format", "%m %w %h", file], { encoding: "utf8" })).toBe("JPEG 360 56");
    const centre = execFileSync("convert", [file, "-crop", "1x1+180+28", "-depth", "8", "txt:-"], { encoding: "utf8" });
    const pixel = (/\((\d+),(\d+),(\d+)/.exec(centre.split("\n")[1]) ?? []).slice(1).map(Number);
    expect(isOrange(pixel)).toBe(true); // where the panel was: what lies under it
    // Putting our windows back took no focus from the application in front.
    expect(xdotool("getactivewindow")).toBe(orange);
  });
});

describe("export", () => {
  it("saves Markdown and a picture of the window where the user chooses", async () => {
    const dir = mkdtempSync(join(tmpdir(), "quillora-export-"));
    const markdown = app.invoke("export_markdown", {
      filename: "talk/with\\slashes.md",
      content: "# Вопрос\n\nОтвет\r\n",
    });
    await answerSaveDialog(join(dir, "talk.md"), [overlay]);
    expect(await markdown).toBe(true);
    expect(readFileSync(join(dir, "talk.md"), "utf8")).toBe("# Вопрос\n\nОтвет\r\n");

    const picture = app.invoke("export_window_image");
    await answerSaveDialog(join(dir, "window.png"), [overlay]);
    expect(await picture).toBe(true);
    const png = readFileSync(join(dir, "window.png"));
    expect(png.subarray(1, 4).toString()).toBe("PNG");
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([360, 56]);
  });
});

describe("stealth", () => {
  it("reports honestly that X11 shows the overlay in screen captures", async () => {
    await pause(500);
    const result = (await app.invoke("run_stealth_selftest")) as Record<string, unknown>;
    expect(result).toMatchObject({ status: "captured", reason: null, method: "x11-getimage" });
    expect(result.os_version).toMatch(/^\d+/);
    expect(await app.invoke("get_content_protected")).toBe(true);
    expect(app.stderr()).toContain("overlay: capture exclusion unavailable for 'main' window: X11 has no way");
  });

  it("shows the tray item only while protection is off, and says where settings are missing", async () => {
    await app.invoke("set_status_tray_language", { language: "en-US" });
    const trayWindows = () => {
      try {
        return xdotool("search", "--name", "^Квиллора · Quillora$");
      } catch {
        return "";
      }
    };
    expect(trayWindows()).toBe("");
    await app.invoke("set_content_protected", { enabled: false });
    expect(await app.invoke("get_content_protected")).toBe(false);
    // Without a StatusNotifier host (plain Xvfb) the item falls back to an XEmbed tray icon.
    await waitFor(() => trayWindows() || undefined);
    await app.invoke("set_content_protected", { enabled: true });
    expect(await app.invoke("get_content_protected")).toBe(true);
    await expect(app.invoke("open_screen_recording_settings")).rejects.toThrow("open settings: ");
  });

  it("disguises the window titles", async () => {
    await app.invoke("set_window_disguise", { preset: "notion" });
    await waitFor(() => findWindow("Notion"));
    await expect(app.invoke("set_window_disguise", { preset: "Slack" })).rejects.toThrow(
      "Unknown disguise preset: Slack",
    );
  });
});

describe("the dashboard", () => {
  it("opens, hides on its close button and shows again with its page intact", async () => {
    await app.invoke("open_dashboard", { route: null });
    const dashboard = await waitFor(() => findWindow("Quillora - Dashboard"));
    expect(geometryOf(dashboard)).toMatchObject({ width: 1200, height: 800 });
    const taskbarState = () => execFileSync("xprop", ["-id", dashboard, "_NET_WM_STATE"], { encoding: "utf8" });
    // The stored default hides the icon; showing it puts the dashboard in the taskbar.
    await app.invoke("set_app_icon_visibility", { visible: true });
    await waitFor(() => !taskbarState().includes("_NET_WM_STATE_SKIP_TASKBAR") || undefined);
    await app.invoke("set_app_icon_visibility", { visible: false });
    await waitFor(() => taskbarState().includes("_NET_WM_STATE_SKIP_TASKBAR") || undefined);
    await app.invoke("set_app_icon_visibility", { visible: true });
    const handles = await app.driver.getWindowHandles();
    const main = await app.driver.getWindowHandle();
    const page = handles.find((handle) => handle !== main);
    expect(page).toBeDefined();
    await app.driver.switchToWindow(page!);
    await app.driver.executeScript("window.__kept = 'still here'", []);

    xdotool("windowactivate", "--sync", dashboard);
    xdotool("key", "alt+F4");
    await waitFor(() => !findWindow("Quillora - Dashboard") || undefined);
    await app.driver.switchToWindow(main);
    await app.invoke("open_dashboard", { route: "/settings" });
    await waitFor(() => findWindow("Quillora - Dashboard"));
    await app.driver.switchToWindow(page!);
    expect(await app.driver.executeScript("return window.__kept", [])).toBe("still here");
  });
});
