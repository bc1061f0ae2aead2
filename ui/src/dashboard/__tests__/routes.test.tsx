import { act, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it } from "vitest";
import { AccountProvider } from "../../account/AccountProvider";
import { createI18n } from "../../i18n/i18n";
import { ServiceClient } from "../../service/client";
import { Bridge } from "../../shell/bridge";
import { FakeTransport } from "../../shell/bridge/fakeTransport";
import { ThemeProvider } from "../../shell/theme/ThemeProvider";
import { Dashboard } from "../Dashboard";
import { ONBOARDED_KEY } from "../DashboardLayout";
import { liveSourceTarget, type LiveSourceTarget } from "../liveSource";

const PROFILE = "5f0c6a4e-1b2d-4c3e-8f9a-0b1c2d3e4f5a";

/** The dashboard over a native side with no stored session; `handoffs` is the native hand-off queue. */
async function open(path: string, handoffs: string[] = []) {
  window.history.replaceState(null, "", path);
  const transport = new FakeTransport(
    {
      check_system_audio_access_v2: () => "granted",
      secure_storage_get: () => ({ license_key: null, account: null, generation: null }),
      take_profile_handoff: () => handoffs[0] ?? null,
      acknowledge_profile_handoff: ({ id }) => {
        if (handoffs[0] === id) handoffs.shift();
        return null;
      },
      update_status: () => ({ phase: "idle", currentVersion: "0.1.7", version: null, notes: null, percent: null, error: null, meetingActive: false, lastCheckedAt: null }),
    },
    "dashboard",
  );
  const bridge = new Bridge(transport);
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <ThemeProvider>
          <AccountProvider bridge={bridge} client={new ServiceClient()}>
            <Dashboard bridge={bridge} />
          </AccountProvider>
        </ThemeProvider>
      </I18nextProvider>,
    );
  });
  return transport;
}

describe("live answer sources", () => {
  it("open the meeting only for the signed-in account's well-formed sources", () => {
    const session = "0b7e7c55-8f1f-4d3a-9a9e-3c2f1d0e4b21";
    const cases: [unknown, LiveSourceTarget | null][] = [
      [{ ownerId: "acc-1", sessionId: session, token: "t" }, { path: `/chats/view/${session}`, token: "t" }],
      [{ ownerId: "acc-2", sessionId: session, token: "t" }, null],
      [{ ownerId: "acc-1", sessionId: "not-a-uuid", token: "t" }, null],
      [{ ownerId: "acc-1", sessionId: session, token: "" }, null],
      [{ ownerId: "acc-1", sessionId: session, token: "x".repeat(2049) }, null],
      ["/chats", null],
    ];
    for (const [payload, target] of cases) expect(liveSourceTarget(payload, "acc-1"), JSON.stringify(payload).slice(0, 60)).toEqual(target);
    expect(liveSourceTarget(cases[0][0], null)).toBeNull();
  });
});

describe("dashboard routes", () => {
  beforeEach(() => {
    localStorage.clear();
    document.body.innerHTML = "";
  });

  it("lead to the welcome page until it was completed", async () => {
    await open("/audio");
    expect(window.location.pathname).toBe("/welcome");
    expect(document.querySelector("[data-testid=welcome-access]")?.textContent).toBe("Audio access granted");
    await act(async () => (document.querySelector("[data-testid=welcome-next]") as HTMLButtonElement).click());
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe("true");
    expect(window.location.pathname).toBe("/dashboard");
  });

  it("redirect the old paths to their pages", async () => {
    const cases: [string, string][] = [
      ["/settings", "/appearance"],
      ["/general", "/appearance"],
      ["/screenshot", "/audio"],
      ["/recordings/42", "/chats"],
      ["/my-context", "/profiles"],
      ["/index.html", "/dashboard"],
      ["/chats/view/abc", "/chats/view/abc"],
    ];
    for (const [from, to] of cases) {
      document.body.innerHTML = "";
      localStorage.setItem(ONBOARDED_KEY, "true");
      await open(from);
      expect(window.location.pathname, from).toBe(to);
    }
  });

  it("follow the native side's navigate event and ignore empty ones", async () => {
    localStorage.setItem(ONBOARDED_KEY, "true");
    const transport = await open("/dashboard");
    await act(async () => transport.emit("navigate", "/shortcuts"));
    expect(window.location.pathname).toBe("/shortcuts");
    expect(document.querySelector("h2")?.textContent).toBe("Keys");
    await act(async () => transport.emit("navigate", ""));
    await act(async () => transport.emit("navigate", 7));
    expect(window.location.pathname).toBe("/shortcuts");
  });

  it("open a profile handed over from the web site, confirming each and skipping malformed ones", async () => {
    localStorage.setItem(ONBOARDED_KEY, "true");
    const queue = [PROFILE.toUpperCase()];
    const transport = await open("/chats", queue);
    expect(window.location.pathname + window.location.search).toBe(`/profiles?id=${PROFILE}`);
    expect(queue).toEqual([]);

    queue.push("not-a-profile", PROFILE.replace("5f0c", "6a1d"));
    await act(async () => transport.emit("profile-handoff", null));
    await act(async () => transport.emit("profile-handoff", null));
    expect(window.location.search).toBe(`?id=${PROFILE.replace("5f0c", "6a1d")}`);
    expect(queue).toEqual([]);
  });
});
