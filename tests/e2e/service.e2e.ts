// The app against the real quillora-service: a new user registers, signs in
// through the browser page, and the app trades the code for the user's key.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  openOverlayMenu,
  overlayReady,
  passWelcome,
  recordEvents,
  recordedEvents,
  startApp,
  stopDriver,
  switchTo,
  waitFor,
  type AppSession,
} from "./harness";

const origin = "http://127.0.0.1:8787";
const base = `${origin}/api/v2/companion`;
let service: ChildProcess;
let app: AppSession;

beforeAll(async () => {
  const data = mkdtempSync(join(tmpdir(), "quillora-service-"));
  service = spawn(join(__dirname, "../../build/service/quillora-service"), ["--data", data, "--port", "8787"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((ready, failed) => {
    service.stdout!.once("data", () => ready());
    service.once("exit", (code) => failed(new Error(`quillora-service ended with ${code}`)));
  });
});

afterAll(async () => {
  service.kill();
  await stopDriver();
});

beforeEach(async () => {
  app = await startApp();
});

afterEach(async () => {
  await app.close();
});

describe("signing in against quillora-service", () => {
  it("registers a user who then signs in through the browser page", async () => {
    const registered = await fetch(`${base}/api/auth/register`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Client-Version": "0.1.7" },
      body: JSON.stringify({ email: "grace@example.org", password: "compilers rock" }),
    });
    expect(registered.status).toBe(201);
    const account = ((await registered.json()) as { account: { id: string } }).account;

    await app.invoke("open_dashboard", { route: null });
    await switchTo(app, "dashboard");
    await recordEvents(app);
    const attempt = await app.invoke<Record<string, string>>("browser_auth_start");
    expect(attempt.website_origin).toBe(origin);

    // What the browser does: open the page, sign in, follow the redirect to the app.
    const query = new URLSearchParams({
      redirect_uri: attempt.redirect_uri,
      state: attempt.state,
      code_challenge: attempt.code_challenge,
      expected_account_id: account.id,
    });
    const page = await fetch(`${origin}/auth/desktop?${query}`);
    expect(page.status).toBe(200);
    expect(await page.text()).toContain("Sign in to Quillora");
    const signedIn = await fetch(`${origin}/auth/desktop`, {
      method: "POST",
      redirect: "manual",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({
        ...Object.fromEntries(query),
        email: "grace@example.org",
        password: "compilers rock",
      }),
    });
    expect(signedIn.status).toBe(302);
    const back = await fetch(signedIn.headers.get("location")!);
    expect(back.status).toBe(200);

    const [result] = await waitFor(async () => {
      const found = await recordedEvents(app, "browser-auth-result");
      return found.length ? found : undefined;
    });
    const payload = result.payload as {
      error: string | null;
      result: { license_key: string; account: { email: string } };
    };
    expect(payload.error).toBeNull();
    expect(payload.result.account.email).toBe("grace@example.org");

    const me = await fetch(`${base}/api/me`, { headers: { Authorization: `Bearer ${payload.result.license_key}` } });
    expect(((await me.json()) as { account: { id: string } }).account.id).toBe(account.id);
  });

  it("registers and signs out in the dashboard, with the overlay following and the session kept across restarts", async () => {
    const text = (selector: string) =>
      app.driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null`, [
        selector,
      ]) as Promise<string | null>;
    const type = async (selector: string, value: string) => {
      const element = await app.driver.findElement("css selector", selector);
      await app.driver.elementSendKeys(Object.values(element)[0] as string, value);
    };
    const click = async (selector: string) => {
      const element = await app.driver.findElement("css selector", selector);
      await app.driver.elementClick(Object.values(element)[0] as string);
    };

    await overlayReady(app);
    await openOverlayMenu(app);
    await waitFor(async () => (await text("[data-testid=overlay-sign-in]")) || undefined);
    await app.invoke("open_dashboard", { route: "/account" });
    await switchTo(app, "dashboard");
    await passWelcome(app);
    await app.invoke("open_dashboard", { route: "/account" });
    await waitFor(async () => (await text("[data-testid=account-switch]")) || undefined);
    await click("[data-testid=account-switch]");
    await type("[data-testid=account-email-input]", "ada@example.org");
    await type("[data-testid=account-password-input]", "analytical engine");
    await click("[data-testid=account-submit]");
    await waitFor(async () => (await text("[data-testid=account-email]"))?.includes("ada@example.org") || undefined);

    await switchTo(app, "main");
    await waitFor(async () => (await text("[data-testid=overlay-account]")) === "ada@example.org" || undefined);

    // The key lives in the keyring: a new start is still signed in.
    await app.close();
    app = await startApp();
    await overlayReady(app);
    await openOverlayMenu(app);
    await waitFor(async () => (await text("[data-testid=overlay-account]")) === "ada@example.org" || undefined);

    await app.invoke("open_dashboard", { route: "/account" });
    await switchTo(app, "dashboard");
    await waitFor(async () => (await text("[data-testid=logout]")) || undefined);
    await click("[data-testid=logout]");
    await waitFor(async () => (await text("[data-testid=account-submit]")) || undefined);
    await switchTo(app, "main");
    await waitFor(async () => (await text("[data-testid=overlay-sign-in]")) || undefined);
  });
});
