// The packages as a user gets them (run by scripts/package-test once they are
// installed): the installed service with the settings its package ships, and
// the installed app on a private desktop. The overlay appears and listens to a
// call through the service; a newer version is announced, and installing it is
// left to the system's package manager.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appBinary,
  overlayReady,
  say,
  serviceGet,
  signInToOverlay,
  startApp,
  startListening,
  startService,
  stopDriver,
  textOf,
  waitFor,
  type AppSession,
  type ServiceRun,
} from "./harness";

/** The settings a configuration file of the service package sets (none are, as shipped). */
function settingsOf(file: string): Record<string, string> {
  const lines = readFileSync(file, "utf8").split("\n");
  return Object.fromEntries(
    lines
      .filter((line) => /^[A-Z_]+=/u.test(line))
      .map((line) => [line.split("=")[0], line.slice(line.indexOf("=") + 1)]),
  );
}

const sha256 = (file: string) => createHash("sha256").update(readFileSync(file)).digest("hex");

let service: ServiceRun;
let app: AppSession;

beforeAll(async () => {
  const updates = mkdtempSync(join(tmpdir(), "quillora-updates-"));
  writeFileSync(join(updates, "quillora-0.1.8"), "a newer program");
  writeFileSync(
    join(updates, "update.json"),
    JSON.stringify({ version: "0.1.8", notes: "Packaged", package: "quillora-0.1.8", signature: "c2lnbmF0dXJl" }),
  );
  service = await startService({
    env: { ...settingsOf("/etc/quillora-service/quillora-service.conf"), QUILLORA_SERVICE_UPDATES: updates },
  });
  app = await startApp();
  await overlayReady(app);
});

afterAll(async () => {
  await app?.close();
  await service?.stop();
  await stopDriver();
});

describe("the installed packages", () => {
  it("show the overlay, which hears a call through the installed service", async () => {
    expect(appBinary).toBe("/usr/bin/quillora");
    const key = await signInToOverlay(app, "installed@example.org");
    await startListening(app);
    say("what is a hash map");
    await waitFor(
      async () => (await textOf(app, "[data-testid=overlay-panel]"))?.includes("hash") || undefined,
      30_000,
    );
    const { sessions } = await serviceGet<{ sessions: unknown[] }>(key, "/api/sessions");
    expect(sessions).toHaveLength(1);
  });

  it("announce a newer version and leave installing it to the package manager", async () => {
    const before = sha256(appBinary);
    const status = await app.invoke<{ phase: string; version: string; packageManager: string | null }>("update_check");
    expect(status).toMatchObject({ phase: "available", version: "0.1.8" });
    expect(status.packageManager).toContain("sudo apt install --only-upgrade quillora");
    await expect(app.invoke("update_apply")).rejects.toThrow("installed by the system's package manager");
    expect(sha256(appBinary)).toBe(before);
  });
});
