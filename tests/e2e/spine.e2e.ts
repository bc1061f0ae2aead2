// The real app under Xvfb: the overlay renders through the real channel, foreign
// frames cannot reach commands, one instance runs, and exit_app ends it cleanly.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  appBinary,
  appProcesses,
  openOverlayMenu,
  screenPixel,
  startApp,
  stopDriver,
  waitFor,
  windowGeometry,
  type AppSession,
} from "./harness";

let app: AppSession;

beforeEach(async () => {
  app = await startApp();
});

afterEach(async () => {
  await app.close();
  await waitFor(() => appProcesses().length === 0 || undefined).catch(() => undefined);
});

afterAll(stopDriver);

describe("the overlay window", () => {
  it("shows the interface with the version read through the command channel", async () => {
    await openOverlayMenu(app);
    const version = await waitFor(async () => {
      const element = await app.driver.findElement("css selector", "[data-testid=app-version]");
      const text = await app.driver.getElementText(Object.values(element)[0] as string);
      return text === "0.1.7" ? text : undefined;
    });
    expect(version).toBe("0.1.7");
    await app.driver.executeScript(`document.querySelector("[data-testid=overlay-menu-button]").click()`, []);

    // The real top-level window takes the panel's size and draws its dark panel, not a blank surface.
    const window = await waitFor(() => {
      const now = windowGeometry("Quillora");
      return now.width === 360 && now.height === 56 ? now : undefined;
    });
    const [r, g, b] = screenPixel(window.x + 180, window.y + 28);
    expect(Math.max(r, g, b)).toBeLessThan(60);
  });

  it("serves the page under the content policy", async () => {
    const violated = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       document.addEventListener("securitypolicyviolation", (e) => done(e.violatedDirective), { once: true });
       const image = document.createElement("img");
       image.src = "https://elsewhere.example/pixel.png";
       document.body.appendChild(image);
       setTimeout(() => done(null), 3000);`,
      [],
    );
    expect(violated).toMatch(/^img-src/);
  });
});

describe("foreign frames", () => {
  it("cannot call a command from an iframe of any kind", async () => {
    const marker = `frame-${Date.now()}`;
    await app.driver.executeScript(
      `const marker = arguments[0];
       const attack = "<script>window.webkit.messageHandlers.quillora.postMessage(JSON.stringify({cmd:'exit_app',args:{}}))<\\/script>";
       for (const src of ["data:text/html," + encodeURIComponent(attack), "https://elsewhere.example/", "javascript:parent.document.title='" + marker + "'"]) {
         const frame = document.createElement("iframe");
         frame.src = src;
         document.body.appendChild(frame);
       }
       const inline = document.createElement("iframe");
       inline.srcdoc = attack;
       document.body.appendChild(inline);`,
      [marker],
    );
    await new Promise((r) => setTimeout(r, 1500));
    // The app is still running and answering, and nothing reached its page from a frame.
    expect(await app.invoke("get_app_version")).toBe("0.1.7");
    expect(app.exitStatus()).toBeUndefined();
    expect(await app.driver.getTitle()).not.toBe(marker);
  });
});

describe("hostile requests through the real web view", () => {
  it("a request nested a million levels deep is refused and the app goes on", async () => {
    // The answer's error text alone comes back: the driver reads an object with an "error" member as its own failure.
    const refusal = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const deep = "[".repeat(1000000) + "]".repeat(1000000);
       window.webkit.messageHandlers.quillora
         .postMessage('{"cmd":"get_app_version","args":{"x":' + deep + "}}")
         .then((answer) => done(answer.ok ? "answered" : answer.error));`,
      [],
    );
    expect(refusal).toContain("invalid request: nested deeper than 128 levels");
    expect(await app.invoke("get_app_version")).toBe("0.1.7");
  });

  it("SQL from the page cannot write files outside the app's database", async () => {
    const outside = `/tmp/quillora-outside-${process.pid}.db`;
    await app.invoke("plugin:sql|load", { db: "sqlite:quillora.db" });
    for (const query of [`ATTACH DATABASE '${outside}' AS other`, `VACUUM INTO '${outside}'`]) {
      await expect(app.invoke("plugin:sql|execute", { db: "sqlite:quillora.db", query, values: [] })).rejects.toThrow(
        /statement not allowed: only this database can be used/,
      );
    }
    expect(existsSync(outside)).toBe(false);
    const rows = await app.invoke<unknown[]>("plugin:sql|select", {
      db: "sqlite:quillora.db",
      query: "SELECT name FROM sqlite_master WHERE type = 'table'",
      values: [],
    });
    expect(rows.length).toBeGreaterThan(0);
  });
});

describe("instances and exit", () => {
  it("a second launch leaves exactly one process", async () => {
    await waitFor(() => appProcesses().length === 1 || undefined);
    const [running] = appProcesses();
    const second = spawnSync(appBinary, [], { timeout: 20_000, env: process.env });
    expect(second.status).toBe(0);
    expect(appProcesses()).toEqual([running]);
    expect(await app.invoke("get_app_version")).toBe("0.1.7");
  });

  it("exit_app ends the process with status 0 and never answers", async () => {
    const answered = await app.driver
      .executeAsyncScript(
        `const done = arguments[0];
       window.webkit.messageHandlers.quillora.postMessage(JSON.stringify({cmd:"exit_app",args:{}}))
         .then(() => done("answered"), () => done("rejected"));
       setTimeout(() => done("no answer"), 300);`,
        [],
      )
      .catch(() => "no answer");
    expect(answered).toBe("no answer");
    const status = await waitFor(() => app.exitStatus());
    expect(status).toBe(0);
    expect(() => execFileSync("pgrep", ["-x", "quillora"])).toThrow();
  });
});
