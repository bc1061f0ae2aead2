// The app against the real quillora-service: a new user registers, confirms
// their address from the email, signs in through the browser page, and the
// app trades the code for the user's key.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  typeInto,
  click,
  dataOf,
  openOverlayMenu,
  overlayReady,
  passWelcome,
  recordEvents,
  recordedEvents,
  SERVICE_BASE as base,
  SERVICE_ORIGIN as origin,
  startApp,
  screenshot,
  startMailStandIn,
  startService,
  stopDriver,
  switchTo,
  textOf,
  waitFor,
  type AppSession,
  type MailStandIn,
  type ServiceRun,
} from "./harness";

let mail: MailStandIn;
let service: ServiceRun;
let app: AppSession;

beforeAll(async () => {
  mail = await startMailStandIn();
  service = await startService({ env: { QUILLORA_SMTP_URL: mail.url } });
});

afterAll(async () => {
  await service.stop();
  mail.server.close();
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
    const text = (selector: string) => textOf(app, selector);
    const type = (selector: string, value: string) => typeInto(app, selector, value);

    await overlayReady(app);
    await openOverlayMenu(app);
    await waitFor(async () => (await text("[data-testid=overlay-sign-in]")) || undefined);
    await app.invoke("open_dashboard", { route: "/account" });
    await switchTo(app, "dashboard");
    await passWelcome(app);
    await app.invoke("open_dashboard", { route: "/account" });
    await waitFor(async () => (await text("[data-testid=account-switch]")) || undefined);
    await click(app, "[data-testid=account-switch]");
    await type("[data-testid=account-email-input]", "ada@example.org");
    await type("[data-testid=account-password-input]", "analytical engine");
    await click(app, "[data-testid=account-submit]");
    await waitFor(async () => (await text("[data-testid=account-email]"))?.includes("ada@example.org") || undefined);

    // Not confirmed yet: the page says where the email went; sending it again at once is held back.
    const notice = (name: string) => dataOf(app, "[data-testid=email-confirmation]", name);
    await waitFor(async () => (await notice("state")) === "pending" || undefined);
    expect(await text("[data-testid=email-confirmation]")).toContain("ada@example.org");
    await click(app, "[data-testid=resend-confirmation]");
    await waitFor(
      async () => (await dataOf(app, "[data-testid=confirmation-status]", "status")) === "rateLimited" || undefined,
    );
    await screenshot("account-confirm-email");
    const email = mail.messages.find((message) => message.includes("To: <ada@example.org>"));
    const link = email?.match(/http:\/\/\S+/)?.[0];
    expect(link).toContain(`${origin}/auth/confirm-email?token=`);
    // The user opens the link in their browser and comes back to the app.
    expect((await fetch(link!)).status).toBe(200);
    await app.driver.executeScript("window.dispatchEvent(new Event('focus'))", []);
    await waitFor(async () => (await notice("state")) === "confirmed" || undefined);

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
    await click(app, "[data-testid=logout]");
    await waitFor(async () => (await text("[data-testid=account-submit]")) || undefined);
    await switchTo(app, "main");
    await waitFor(async () => (await text("[data-testid=overlay-sign-in]")) || undefined);
  });
});
