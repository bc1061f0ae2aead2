// Drives the real app through WebKitWebDriver. Each test gets a fresh app
// process (fresh XDG directories come from scripts/desktop-session).
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { createServer as createHttpServer, type Server } from "node:http";
import { type AddressInfo, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import WebDriver, { type Client } from "webdriver";

const here = new URL(".", import.meta.url).pathname;
export const appBinary = resolve(process.env.QUILLORA_APP ?? join(here, "../../build/quillora"));
const serviceBinary = resolve(process.env.QUILLORA_SERVICE ?? join(here, "../../build/service/quillora-service"));

async function freePort(): Promise<number> {
  return new Promise((done, failed) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? done(address.port) : failed(new Error("no port"))));
    });
  });
}

export type AppSession = {
  driver: Client;
  /** Calls a native command through the page's bridge, as the interface does. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The recorded exit status, once the app has ended. */
  exitStatus(): number | undefined;
  /** What the app has written to standard output and standard error so far. */
  stdout(): string;
  stderr(): string;
  close(): Promise<void>;
};

let driverProcess: ChildProcess | undefined;
let driverPort = 0;

async function ensureDriver(): Promise<number> {
  if (driverProcess) return driverPort;
  driverPort = await freePort();
  driverProcess = spawn("WebKitWebDriver", [`--port=${driverPort}`], { stdio: "ignore" });
  for (let i = 0; i < 100; i++) {
    try {
      const answer = await fetch(`http://127.0.0.1:${driverPort}/status`);
      if (answer.ok) return driverPort;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start");
}

export async function stopDriver(): Promise<void> {
  driverProcess?.kill();
  driverProcess = undefined;
}

function readIfPresent(file: string): string {
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/**
 * Starts the app under the driver. It keeps its data (web storage, settings) in the
 * session's directory, shared by every test, unless given a `dataHome` of its own.
 */
export async function startApp(
  binary: string = appBinary,
  { dataHome }: { dataHome?: string } = {},
): Promise<AppSession> {
  const port = await ensureDriver();
  const statusFile = join(mkdtempSync(join(tmpdir(), "quillora-status-")), "status");
  const driver = await WebDriver.newSession({
    hostname: "127.0.0.1",
    port,
    path: "/",
    logLevel: "warn",
    connectionRetryCount: 0, // commands are not idempotent: never send one twice
    capabilities: {
      "webkitgtk:browserOptions": {
        binary: join(here, "app-wrapper.sh"),
        args: [binary, statusFile, dataHome ?? "-", "--automation"],
      },
    } as WebdriverIO.Capabilities,
  });
  const session: AppSession = {
    driver,
    invoke: async <T>(cmd: string, args: Record<string, unknown> = {}) => {
      const answer = (await driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.webkit.messageHandlers.quillora.postMessage(JSON.stringify({ cmd, args }))
           .then((a) => done(a), (e) => done({ ok: false, error: String(e) }));`,
        [cmd, args],
      )) as { ok: boolean; value?: T; error?: unknown };
      if (!answer.ok) throw new Error(String(answer.error));
      return answer.value as T;
    },
    exitStatus: () => (existsSync(statusFile) ? Number(readFileSync(statusFile, "utf8").trim()) : undefined),
    stdout: () => readIfPresent(`${statusFile}.out`),
    stderr: () => readIfPresent(`${statusFile}.err`),
    // Returns once the app has ended, so that a new start does not hand itself to the old instance.
    close: async () => {
      try {
        await driver.deleteSession();
      } catch {
        // the app may already have ended
      }
      await waitFor(() => session.exitStatus() !== undefined || undefined, 20_000);
    },
  };
  return session;
}

export async function waitFor<T>(probe: () => T | undefined | Promise<T | undefined>, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const scripts = resolve(here, "../../scripts");

/** Puts the desktop's Secret Service into a state: a fresh unlocked keyring, locked, or none. */
export function keyring(action: "start" | "lock" | "stop"): void {
  execFileSync(join(scripts, "keyring"), [action], { stdio: "ignore" });
}

/** Runs a script in the current page, or gives undefined while the page is between two loads (a reload
 * in progress fails the script rather than waiting for the new page). */
async function scriptOnLoadedPage<T>(app: AppSession, script: string): Promise<T | undefined> {
  try {
    return (await app.driver.executeScript(script, [])) as T;
  } catch {
    return undefined;
  }
}

/** Makes the page of the window with this label the one the driver talks to, waiting for it to open
 * (the hidden dashboard loads after the overlay has painted). */
export async function switchTo(app: AppSession, label: string): Promise<void> {
  const found = async () => {
    for (const handle of await app.driver.getWindowHandles()) {
      await app.driver.switchToWindow(handle);
      const current = await scriptOnLoadedPage(app, "return window.__QUILLORA_INTERNALS__?.label");
      if (current === label) return true;
    }
    return undefined;
  };
  await waitFor(found).catch(() => {
    throw new Error(`no window labelled ${label}`);
  });
}

/** Waits until the overlay's page has rendered its panel, the native side answers it and the dashboard is up. */
export async function overlayReady(app: AppSession): Promise<void> {
  await waitFor(
    async () =>
      (await scriptOnLoadedPage<string>(
        app,
        `return document.querySelector("[data-testid=overlay-status]")?.textContent`,
      )) || undefined,
  );
  await waitFor(async () => (await app.invoke("get_app_version")) === "0.1.7" || undefined);
  // The hidden dashboard loads once the overlay has painted, and registers the stored shortcuts as it
  // starts: a test begins once that page is up, so that nothing it sets is overwritten afterwards.
  await switchTo(app, "dashboard");
  await waitFor(
    async () =>
      (await scriptOnLoadedPage<number>(app, `return document.getElementById("root")?.childElementCount`)) || undefined,
  );
  await switchTo(app, "main");
}

/** Presses Listen in the overlay and waits until the call's audio reaches the service. */
export async function startListening(app: AppSession): Promise<void> {
  await click(app, "[data-testid=overlay-start]");
  await waitFor(
    async () =>
      /\.(listening|quiet)$/u.test((await dataOf(app, "[data-testid=overlay-status]", "status")) ?? "") || undefined,
    30_000,
  );
}

/** Opens the overlay panel's menu (the account and the version live there), unless it is open. */
export async function openOverlayMenu(app: AppSession): Promise<void> {
  await waitFor(
    async () =>
      (await app.driver.executeScript(
        `if (document.querySelector("[data-testid=overlay-menu]")) return true;
         document.querySelector("[data-testid=overlay-menu-button]")?.click();
         return false;`,
        [],
      )) || undefined,
  );
}

/** Starts keeping the events the current page receives (see recordedEvents). */
export async function recordEvents(app: AppSession): Promise<void> {
  // A page's bridge may install its dispatcher later: keep recording in front of whatever it installs.
  await app.driver.executeScript(
    `window.__recorded = [];
     let deliver = window.__quillora_event;
     const record = (message) => { window.__recorded.push(message); return deliver && deliver(message); };
     Object.defineProperty(window, "__quillora_event", {
       configurable: true,
       get: () => record,
       set: (next) => { deliver = next; },
     });`,
    [],
  );
}

export async function recordedEvents(app: AppSession, name: string): Promise<{ event: string; payload: unknown }[]> {
  const all = (await app.driver.executeScript("return window.__recorded", [])) as { event: string; payload: unknown }[];
  return all.filter((message) => message.event === name);
}

/** Process ids of running app instances. */
export function appProcesses(): number[] {
  try {
    return execFileSync("pgrep", ["-x", "quillora"], { encoding: "utf8" })
      .trim()
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

/** Saves a picture of the whole X screen as build/e2e-screens/<name>.png, once the windows have painted. */
export async function screenshot(name: string): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const screens = join(here, "../../build/e2e-screens");
  mkdirSync(screens, { recursive: true });
  execFileSync("import", ["-window", "root", join(screens, `${name}.png`)]);
}

/** The colour of one screen pixel, read from a screenshot of the whole X screen. */
export function screenPixel(x: number, y: number): [number, number, number] {
  // import reads the composited screen; convert's x:root would read a translucent window's own pixels.
  const text = execFileSync("import", ["-window", "root", "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"], {
    encoding: "utf8",
  });
  const match = /\((\d+),(\d+),(\d+)/.exec(text.split("\n")[1] ?? "");
  if (!match) throw new Error(`cannot read pixel: ${text}`);
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}

export type Geometry = { x: number; y: number; width: number; height: number };

/** Runs xdotool with these arguments and answers its output. */
export function xdotool(...args: string[]): string {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

/**
 * Moves the pointer to (x, y) as a mouse would: xdotool's absolute moves are warps,
 * which report no device motion, so the last pixel is a relative (device) move.
 */
export function movePointer(x: number, y: number): void {
  xdotool("mousemove", String(x - 1), String(y));
  xdotool("mousemove_relative", "1", "0");
}

/** The app's visible X windows now. */
export function visibleAppWindows(): string[] {
  const [pid] = appProcesses();
  try {
    return xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  } catch {
    return []; // none visible
  }
}

/** Answers the save dialog that is about to open (a window not among `before`) with this path, typing as a user would. */
export async function answerSaveDialog(path: string, before: string[]): Promise<void> {
  const dialog = await waitFor(() => visibleAppWindows().find((id) => !before.includes(id)));
  xdotool("windowactivate", "--sync", dialog);
  await new Promise((resolve) => setTimeout(resolve, 300));
  xdotool("key", "ctrl+a");
  xdotool("type", path);
  xdotool("key", "Return");
}

/** The X window id of the first visible window with this exact title, if there is one. */
export function findWindow(title: string): string | undefined {
  try {
    return xdotool("search", "--onlyvisible", "--name", `^${title}$`).split("\n")[0] || undefined;
  } catch {
    return undefined;
  }
}

/** Where a window is on screen (its content, in root coordinates). */
export function geometryOf(id: string): Geometry {
  const text = xdotool("getwindowgeometry", "--shell", id);
  const value = (key: string) => Number(new RegExp(`${key}=(-?\\d+)`).exec(text)?.[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

/** The geometry of the first visible window with this exact title. */
export function windowGeometry(title: string): Geometry {
  const id = findWindow(title);
  if (!id) throw new Error(`no visible window titled ${title}`);
  return geometryOf(id);
}

/** Completes the dashboard's first-run page when it shows, as a new user does. */
export async function passWelcome(app: AppSession): Promise<void> {
  const shown = await waitFor(
    async () =>
      (await app.driver.executeScript(
        `return document.querySelector("[data-testid=welcome-next]") ? "welcome"
              : document.querySelector("[data-testid=dashboard]") ? "dashboard" : null`,
        [],
      )) ?? undefined,
  ).catch(async () => {
    const page = await app.driver.executeScript(
      `return [location.href, document.readyState, document.getElementById("root")?.innerHTML.slice(0, 300)]`,
      [],
    );
    throw new Error(`the dashboard shows neither its first-run page nor its layout: ${JSON.stringify(page)}`);
  });
  if (shown === "welcome") {
    await app.driver.executeScript(`document.querySelector("[data-testid=welcome-next]").click()`, []);
    // Leaving the first-run page navigates on its own: done once the dashboard's layout is there.
    await waitFor(
      async () =>
        (await app.driver.executeScript(`return !!document.querySelector("[data-testid=dashboard]")`, [])) || undefined,
    );
  }
}

/** Shows the dashboard at a route, past its first-run page, and switches the driver to it. */
export async function openDashboard(app: AppSession, route: string): Promise<void> {
  await app.invoke("open_dashboard", { route });
  await switchTo(app, "dashboard");
  await passWelcome(app);
  // The first-run page may have taken the route's place.
  await app.invoke("open_dashboard", { route });
  const here = () => app.driver.executeScript("return location.pathname + location.search", []);
  await waitFor(async () => (await here()) === route || undefined);
}

function gdbus(...args: string[]): string {
  return execFileSync("gdbus", ["call", "--session", ...args], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
}

/** The labels of the app's status-bar menu, read from the menu it exports on the session bus. */
export function trayMenuLabels(): string[] {
  const [pid] = appProcesses();
  const bus = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method"];
  const names = gdbus(...bus, "org.freedesktop.DBus.ListNames").match(/:[0-9.]+/g) ?? [];
  for (const name of names) {
    let owner = "";
    try {
      owner = gdbus(...bus, "org.freedesktop.DBus.GetConnectionUnixProcessID", name);
    } catch {
      continue; // gone meanwhile
    }
    if (!owner.includes(`uint32 ${pid},`)) continue;
    try {
      const layout = gdbus(
        "--dest",
        name,
        "--object-path",
        "/org/ayatana/NotificationItem/quillora_status/Menu",
        "--method",
        "com.canonical.dbusmenu.GetLayout",
        "--",
        "0",
        "-1",
        "@as []",
      );
      return [...layout.matchAll(/'label': <'([^']*)'>/g)].map((match) => match[1]);
    } catch {
      // another connection of the app, or the menu is not exported yet
    }
  }
  return [];
}

export type ChatRequest = { model: string; stream: boolean; messages: { role: string; content: string }[] };
export type ChatStandIn = { server: Server; url: string; requests: ChatRequest[] };

/** An OpenAI-compatible chat endpoint for the service: it keeps every request and streams these pieces as the answer. */
export async function startChatStandIn(pieces: string[]): Promise<ChatStandIn> {
  const requests: ChatRequest[] = [];
  const server = createHttpServer((request, response) => {
    let body = "";
    request.on("data", (chunk: Buffer) => (body += chunk.toString()));
    request.on("end", () => {
      requests.push(JSON.parse(body) as ChatRequest);
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      pieces.forEach((content, index) => {
        const finish = index === pieces.length - 1 ? "stop" : null;
        response.write(`data: ${JSON.stringify({ choices: [{ delta: { content }, finish_reason: finish }] })}\n\n`);
      });
      response.end("data: [DONE]\n\n");
    });
  });
  await new Promise<void>((listening) => server.listen(0, "127.0.0.1", listening));
  const { port } = server.address() as AddressInfo;
  return { server, url: `http://127.0.0.1:${port}/v1/chat/completions`, requests };
}

export type MailStandIn = { server: ReturnType<typeof createServer>; url: string; messages: string[] };

/** A loopback mail server for the service: speaks just enough SMTP and keeps each message it is handed. */
export async function startMailStandIn(): Promise<MailStandIn> {
  const messages: string[] = [];
  const server = createServer((socket) => {
    let pending = "";
    let inData = false;
    socket.write("220 stand-in ready\r\n");
    socket.on("data", (chunk: Buffer) => {
      pending += chunk.toString();
      for (;;) {
        if (inData) {
          const end = pending.indexOf("\r\n.\r\n");
          if (end < 0) return;
          messages.push(pending.slice(0, end + 2));
          pending = pending.slice(end + 5);
          inData = false;
          socket.write("250 kept\r\n");
          continue;
        }
        const end = pending.indexOf("\r\n");
        if (end < 0) return;
        const verb = pending.slice(0, 4).toUpperCase();
        pending = pending.slice(end + 2);
        if (verb === "DATA") inData = true;
        socket.write(verb === "DATA" ? "354 go ahead\r\n" : verb === "QUIT" ? "221 bye\r\n" : "250 ok\r\n");
      }
    });
  });
  await new Promise<void>((listening) => server.listen(0, "127.0.0.1", listening));
  const { port } = server.address() as AddressInfo;
  return { server, url: `smtp://127.0.0.1:${port}`, messages };
}

export const SERVICE_ORIGIN = "http://127.0.0.1:8787";
export const SERVICE_BASE = `${SERVICE_ORIGIN}/api/v2/companion`;

export type ServiceRun = { process: ChildProcess; data: string; stop(): Promise<void> };

/** Starts quillora-service on port 8787 over a data directory (a fresh one unless given). */
export async function startService({
  data = mkdtempSync(join(tmpdir(), "quillora-service-")),
  env = {},
}: { data?: string; env?: Record<string, string> } = {}): Promise<ServiceRun> {
  const child = spawn(serviceBinary, ["--data", data, "--port", "8787"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, ...env },
  });
  await new Promise<void>((ready, failed) => {
    child.stdout!.once("data", () => ready());
    child.once("exit", (code) => failed(new Error(`quillora-service ended with ${code}`)));
  });
  const stop = () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      child.once("exit", () => done());
      child.kill("SIGKILL");
    });
  return { process: child, data, stop };
}

/** Registers an account with the service and stores its key in the app, as a sign-in does. */
export async function signIn(app: AppSession, email: string, password = "correct horse battery"): Promise<string> {
  const answer = await fetch(`${SERVICE_BASE}/api/auth/register`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Client-Version": "0.1.7" },
    body: JSON.stringify({ email, password }),
  });
  const { license_key: key, account } = (await answer.json()) as { license_key: string; account: unknown };
  await app.invoke("secure_storage_save", { items: [{ key: "quillora_license_key", value: key }], account });
  await app.invoke("plugin:event|emit", { event: "license-changed", payload: null });
  return key;
}

/** Signs in as `signIn` does and waits until the overlay shows the account; answers the access key. */
export async function signInToOverlay(app: AppSession, email: string): Promise<string> {
  const key = await signIn(app, email);
  await openOverlayMenu(app);
  await waitFor(async () => (await textOf(app, "[data-testid=overlay-account]")) || undefined);
  await click(app, "[data-testid=overlay-menu-button]");
  return key;
}

/** Starts the app (this build's unless another is named) as on a computer of its own: an empty keyring and a
 * fresh home (web storage, settings, database). */
export async function startFreshApp(binary = appBinary): Promise<AppSession> {
  keyring("start");
  const app = await startApp(binary, { dataHome: mkdtempSync(join(tmpdir(), "quillora-home-")) });
  await overlayReady(app);
  return app;
}

/** The text of the first element the selector finds in the current page, or null. */
export async function textOf(app: AppSession, selector: string): Promise<string | null> {
  return (await app.driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null`, [
    selector,
  ])) as string | null;
}

/** Types into the first element the selector finds in the current page, as a keyboard would. */
export async function typeInto(app: AppSession, selector: string, value: string): Promise<void> {
  const element = await app.driver.findElement("css selector", selector);
  await app.driver.elementSendKeys(Object.values(element)[0] as string, value);
}

/** Plays a sentence spoken by espeak-ng into a sink (the default output unless named) and waits until it ends. */
export function say(sentence: string, sink?: string): void {
  const wav = join(mkdtempSync(join(tmpdir(), "quillora-speech-")), "speech.wav");
  execFileSync("espeak-ng", ["-v", "en-us+f2", "-s", "150", "-w", wav, sentence]);
  execFileSync("paplay", [...(sink ? ["-d", sink] : []), wav]);
}

/** A data attribute (`data-<name>`) of the first element the selector finds in the current page, or null. */
export async function dataOf(app: AppSession, selector: string, name: string): Promise<string | null> {
  return (await app.driver.executeScript(`return document.querySelector(arguments[0])?.dataset[arguments[1]] ?? null`, [
    selector,
    name,
  ])) as string | null;
}

/** A GET of the service's API with this access key, read as JSON. */
export async function serviceGet<T>(key: string, path: string): Promise<T> {
  const answer = await fetch(`${SERVICE_BASE}${path}`, { headers: { Authorization: `Bearer ${key}` } });
  return (await answer.json()) as T;
}

/** Clicks the first element the selector finds in the current page. */
export async function click(app: AppSession, selector: string): Promise<void> {
  const element = await app.driver.findElement("css selector", selector);
  await app.driver.elementClick(Object.values(element)[0] as string);
}
