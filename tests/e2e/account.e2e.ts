// Account storage and sign-in against the desktop's real Secret Service
// (gnome-keyring), a real loopback listener and a local stand-in for the
// service's exchange. (A profile link forwarded by a second launch is followed
// to the dashboard's profile page in windows.e2e.ts.)
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  appProcesses,
  keyring,
  recordedEvents,
  recordEvents,
  startApp,
  stopDriver,
  switchTo,
  waitFor,
  type AppSession,
} from "./harness";

let app: AppSession;

beforeEach(async () => {
  keyring("start");
  app = await startApp();
});

afterEach(async () => {
  await app.close();
  await waitFor(() => appProcesses().length === 0 || undefined).catch(() => undefined);
});

afterAll(async () => {
  keyring("start");
  await stopDriver();
});

const fallbackFile = join(process.env.XDG_DATA_HOME ?? "", "ai.quillora.app", "secure_storage.json");

type StorageResult = { license_key: string | null; account: unknown; generation: number };

async function signIn(key: string): Promise<void> {
  const generation = await app.invoke<number>("secure_session_begin");
  await app.invoke("secure_storage_save", {
    items: [{ key: "quillora_license_key", value: key }],
    generation,
    account: { id: "acc-1", email: "user@example.com", created_at: "2026-12-15T00:00:00Z" },
  });
}

describe("secure storage on the Secret Service", () => {
  it("keeps the account in the keyring across restarts, never in a file", async () => {
    const clean = await app.invoke<StorageResult>("secure_storage_get");
    expect(clean.license_key).toBeNull();
    await signIn("key-e2e");

    await app.close();
    app = await startApp();
    const stored = await app.invoke<StorageResult>("secure_storage_get");
    expect(stored.license_key).toBe("key-e2e");
    expect(stored.account).toMatchObject({ id: "acc-1" });
    expect(existsSync(fallbackFile)).toBe(false);
    // One item, found by its service and account, holding the whole record.
    const item = execFileSync("secret-tool", ["lookup", "service", "ai.quillora.app", "account", "secure_storage"], {
      encoding: "utf8",
    });
    expect(JSON.parse(item)).toEqual({
      license_key: "key-e2e",
      account: { id: "acc-1", email: "user@example.com", created_at: "2026-12-15T00:00:00Z" },
      instance_id: null,
      selected_quillora_model: null,
    });

    await app.invoke("secure_storage_remove", { keys: ["quillora_license_key"] });
    expect((await app.invoke<StorageResult>("secure_storage_get")).account).toBeNull();
  });

  it("refuses to write to a locked keyring without hanging or falling back to disk", async () => {
    keyring("lock");
    await expect(signIn("key-locked")).rejects.toThrow("locked");
    expect((await app.invoke<StorageResult>("secure_storage_get")).license_key).toBeNull();
    expect(existsSync(fallbackFile)).toBe(false);
  });

  it("reports a missing Secret Service as an error and writes nothing", async () => {
    keyring("stop");
    await expect(signIn("key-nowhere")).rejects.toThrow("Keychain entry init failed");
    expect((await app.invoke<StorageResult>("secure_storage_get")).license_key).toBeNull();
    expect(existsSync(fallbackFile)).toBe(false);
  });
});

describe("browser sign-in", () => {
  let service: Server;
  let exchanged: Record<string, string>[] = [];

  beforeEach(async () => {
    exchanged = [];
    service = createServer((request, response) => {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        if (request.method !== "POST" || request.url !== "/api/v2/companion/api/auth/browser/exchange") {
          response.writeHead(404).end();
          return;
        }
        exchanged.push(JSON.parse(body));
        response.writeHead(200, { "Content-Type": "application/json" }).end(
          JSON.stringify({
            account: { id: "acc-7", email: "seven@example.com", created_at: "2026-12-15T00:00:00Z" },
            license_key: "key-from-browser",
            expires_in: 3600,
          }),
        );
      });
    });
    await new Promise<void>((done) => service.listen(8787, "127.0.0.1", done));
  });

  afterEach(async () => {
    await new Promise((done) => service.close(done));
  });

  it("trades the browser's code for the key and hands it to the dashboard", async () => {
    await app.invoke("open_dashboard", { route: null });
    await switchTo(app, "dashboard");
    await recordEvents(app);
    const attempt = await app.invoke<Record<string, string | number>>("browser_auth_start");
    expect(attempt.website_origin).toBe("http://127.0.0.1:8787");

    const stray = await fetch(`${attempt.redirect_uri}?code=x&state=wrong`);
    expect(stray.status).toBe(400);
    const back = await fetch(`${attempt.redirect_uri}?code=one-time&state=${attempt.state}`);
    expect(back.status).toBe(200);

    const [result] = await waitFor(async () => {
      const found = await recordedEvents(app, "browser-auth-result");
      return found.length ? found : undefined;
    });
    const payload = result.payload as { attempt_id: string; generation: number; result: { license_key: string } };
    expect(payload.attempt_id).toBe(attempt.attempt_id);
    expect(payload.result.license_key).toBe("key-from-browser");
    expect(exchanged).toEqual([
      {
        code: "one-time",
        code_verifier: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/),
        redirect_uri: attempt.redirect_uri,
      },
    ]);

    await app.invoke("secure_storage_save", {
      items: [{ key: "quillora_license_key", value: payload.result.license_key }],
      generation: payload.generation,
    });
    expect((await app.invoke<StorageResult>("secure_storage_get")).license_key).toBe("key-from-browser");
  });

  it("is refused outside the dashboard", async () => {
    await expect(app.invoke("browser_auth_start")).rejects.toThrow("dashboard_only");
  });
});
