// A real signed update of the app installed for one user (make install-user): a
// local update server offers a newer build signed by a key made for this run; the
// app checks, downloads with progress, verifies, replaces its own program and
// restarts into it. A package whose signature does not match ends in "error" with
// the old program running.
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { arch, tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  appBinary,
  overlayReady,
  recordedEvents,
  recordEvents,
  scripts,
  startApp,
  stopDriver,
  switchTo,
  waitFor,
  type AppSession,
} from "./harness";

const work = mkdtempSync(join(tmpdir(), "quillora-update-"));
const home = join(work, "home");
const program = join(home, ".local/opt/quillora/bin/quillora");
let app: AppSession;
let server: Server;
let offered: { package: Buffer; signature: string };

function sign(bytes: Buffer, version: string): string {
  writeFileSync(join(work, "package"), bytes);
  execFileSync("minisign", ["-S", "-s", "key.sec", "-m", "package", "-t", `version:${version}`], {
    cwd: work,
    stdio: "ignore",
  });
  return readFileSync(join(work, "package.minisig")).toString("base64");
}

// The newer build: this build with another build commit written into it.
function newerBuild(): Buffer {
  const bytes = readFileSync(appBinary);
  const commit = execFileSync("git", ["rev-parse", "--short=12", "HEAD"], { encoding: "utf8" }).trim();
  const at = bytes.indexOf(Buffer.from(commit));
  if (at >= 0) Buffer.from("0000e2e0next").copy(bytes, at);
  return bytes;
}

beforeAll(async () => {
  const { XDG_DATA_HOME: _data, XDG_CONFIG_HOME: _config, ...environment } = process.env;
  execFileSync(join(scripts, "install-user"), { env: { ...environment, HOME: home }, stdio: "ignore" });
  execFileSync("minisign", ["-G", "-W", "-p", "key.pub", "-s", "key.sec"], { cwd: work, stdio: "ignore" });
  // A development build takes the update key from here (the driver passes its environment on).
  process.env.QUILLORA_UPDATER_PUBLIC_KEY = readFileSync(join(work, "key.pub")).toString("base64");
  server = createServer((request, response) => {
    if (request.url === `/api/update/linux/${arch() === "x64" ? "x86_64" : arch()}/0.1.7`) {
      response.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({
          version: "0.1.8",
          notes: "Signed for this test",
          url: "http://127.0.0.1:8787/package",
          signature: offered.signature,
        }),
      );
    } else if (request.url === "/package") {
      response.writeHead(200, { "Content-Length": offered.package.length }).end(offered.package);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(8787, "127.0.0.1", done));
});

beforeEach(async () => {
  // Renamed into place: the previous test's program may still be leaving memory.
  copyFileSync(appBinary, `${program}.fresh`);
  chmodSync(`${program}.fresh`, 0o755);
  renameSync(`${program}.fresh`, program);
});

afterEach(async () => {
  // The program the driver started may have been replaced by then: end it (not its wrapper) first.
  spawnSync("pkill", ["-f", `^${program}`]);
  await waitFor(() => spawnSync("pgrep", ["-f", `^${program}`]).status !== 0 || undefined);
  await app.close();
  // The driver lost its browser to the restart: each test gets a fresh one.
  await stopDriver();
});

afterAll(async () => {
  await new Promise((done) => server.close(done));
  await stopDriver();
});

type Status = { phase: string; version: string | null; percent: number | null; error: string | null };

describe("updates", () => {
  it("installs a signed newer build and restarts into it", async () => {
    const entry = readFileSync(join(home, ".local/share/applications/ai.quillora.app.desktop"), "utf8");
    expect(entry).toContain(`Exec="${program}" %u`);
    const newer = newerBuild();
    offered = { package: newer, signature: sign(newer, "0.1.8") };
    app = await startApp(program);
    const [pid] = spawnSync("pgrep", ["-f", `^${program}`], { encoding: "utf8" })
      .stdout.trim()
      .split("\n")
      .map(Number);
    await overlayReady(app);
    await recordEvents(app);

    const checked = await app.invoke<Status>("update_check");
    expect(checked).toMatchObject({ phase: "ready", version: "0.1.8", percent: 100, error: null });
    const percents = (await recordedEvents(app, "update-state-changed")).map((e) => (e.payload as Status).percent);
    expect(percents.filter((p) => p !== null && p > 0 && p < 100).length).toBeGreaterThan(0);

    // The dashboard offers the ready update by itself; the user installs it from there.
    await app.invoke("open_dashboard", { route: "/dashboard" });
    await switchTo(app, "dashboard");
    const prompt = await waitFor(
      async () =>
        ((await app.driver.executeScript(
          `return document.querySelector("[data-testid=update-prompt]")?.textContent`,
          [],
        )) as string | null) ?? undefined,
    );
    expect(prompt).toContain("0.1.8");
    expect(prompt).toContain("Signed for this test");

    const old = statSync(program).ino;
    await app.driver.executeScript(`document.querySelector("[data-testid=update-install]").click()`, []);
    // The same process now runs the installed program; the old one is kept beside it.
    const running = () => statSync(`/proc/${pid}/exe`).ino;
    await waitFor(() => (statSync(program).ino !== old && running() === statSync(program).ino) || undefined, 30_000);
    expect(readFileSync(program).equals(newer)).toBe(true);
    expect(readFileSync(`${program}.previous`).equals(readFileSync(appBinary))).toBe(true);
    await waitFor(() => spawnSync("pgrep", ["-f", `^${program}`]).status === 0 || undefined);
    // It answers as the running instance: a second launch hands over and ends.
    const second = spawnSync(program, [], { timeout: 20_000, env: process.env });
    expect(second.status).toBe(0);
  });

  it("refuses a package whose signature does not match and keeps the old program", async () => {
    const newer = newerBuild();
    const tampered = Buffer.from(newer);
    tampered[1000] ^= 0xff;
    offered = { package: tampered, signature: sign(newer, "0.1.8") };
    app = await startApp(program);
    const status = await app.invoke<Status>("update_check");
    expect(status.phase).toBe("error");
    expect(status.error).toContain("signature verification failed");
    await expect(app.invoke("update_apply")).rejects.toThrow("not_ready");
    expect(readFileSync(program).equals(readFileSync(appBinary))).toBe(true);
    expect(await app.invoke("get_app_version")).toBe("0.1.7");
  });
});
