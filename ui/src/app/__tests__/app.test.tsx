import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ONBOARDED_KEY } from "../../dashboard";
import { createI18n } from "../../i18n";
import { installBridge } from "../../shell/bridge";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { App } from "../App";
import { windowKind } from "../windowKind";

// What every window asks of the native side on its own at start.
const atStart: Handlers = {
  set_app_icon_visibility: () => null,
  set_always_on_top: () => null,
  "plugin:autostart|enable": () => null,
  "plugin:analytics|capture": () => null,
  get_app_version: () => "0.1.7",
  update_shortcuts: () => null,
  secure_storage_get: () => ({ license_key: null, account: null, generation: null }),
  // The local history database, empty.
  "plugin:sql|load": ({ db }) => db,
  "plugin:sql|select": () => [],
  "plugin:sql|execute": () => [0, 0],
};
const overlayAtStart: Handlers = { ...atStart, set_overlay_size: () => null, overlay_painted: () => null };

/** Renders the window with this label, in English, over a native side that answers only these commands. */
async function openWindow(label: string, handlers: Handlers) {
  const { transport, port } = fakeNative(handlers, label);
  installBridge(port);
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <App label={label} />
      </I18nextProvider>,
    );
  });
  // The dashboard and the region picker load on their own: their modules, then the render they wake.
  await act(async () => {
    await Promise.all([import("../DashboardWindow"), import("../../screen")]);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return transport;
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("window kind from the label", () => {
  it.each([
    ["main", { kind: "main" }],
    ["dashboard", { kind: "dashboard" }],
    ["capture-overlay-2", { kind: "capture-overlay", monitorIndex: 2 }],
    ["capture-overlay-x", { kind: "capture-overlay", monitorIndex: 0 }],
    ["capture-overlay-", { kind: "capture-overlay", monitorIndex: 0 }],
  ])("%s", (label, kind) => {
    expect(windowKind(label)).toEqual(kind);
  });

  it("renders only the region picker for a capture overlay", async () => {
    await openWindow("capture-overlay-2", {});
    expect(screen.getByTestId("region-picker").dataset.monitorIndex).toBe("2");
    expect(screen.queryByTestId("overlay-panel")).toBeNull();
  });
});

describe("the overlay", () => {
  it("shows the version in its menu, or Unknown when it cannot be read", async () => {
    for (const [answer, shown] of [
      [() => "0.1.7", "0.1.7"],
      [() => Promise.reject("no"), "Unknown"],
    ] as const) {
      await openWindow("main", { ...overlayAtStart, get_app_version: answer });
      fireEvent.click(await screen.findByTestId("overlay-menu-button"));
      expect(await screen.findByText(shown)).toBeTruthy();
      cleanup();
    }
  });

  it("covers the panel with the stealth self-test's pattern only while asked to", async () => {
    const transport = await openWindow("main", overlayAtStart);
    await screen.findByTestId("overlay-status");
    expect(screen.queryByTestId("selftest-pattern")).toBeNull();
    act(() => transport.emit("stealth-selftest-pattern", { on: true }));
    expect(screen.getByTestId("selftest-pattern")).toBeTruthy();
    act(() => transport.emit("stealth-selftest-pattern", { on: "yes" }));
    expect(screen.queryByTestId("selftest-pattern")).toBeNull();
  });
});

describe("dashboard routes", () => {
  const PROFILE = "5f0c6a4e-1b2d-4c3e-8f9a-0b1c2d3e4f5a";

  /** The dashboard at this path, with no stored session; `handoffs` is the native hand-off queue. */
  function open(path: string, handoffs: string[] = []) {
    window.history.replaceState(null, "", path);
    return openWindow("dashboard", {
      ...atStart,
      check_system_audio_access_v2: () => "granted",
      take_profile_handoff: () => handoffs[0] ?? null,
      acknowledge_profile_handoff: ({ id }) => {
        if (handoffs[0] === id) handoffs.shift();
        return null;
      },
      update_status: () => ({ phase: "idle" }), // nothing to offer
    });
  }

  it("lead to the welcome page until it was completed", async () => {
    await open("/audio");
    expect(window.location.pathname).toBe("/welcome");
    expect(screen.getByTestId("welcome-access").textContent).toBe("Audio access granted");
    await act(async () => fireEvent.click(screen.getByTestId("welcome-next")));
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
      localStorage.setItem(ONBOARDED_KEY, "true");
      await open(from);
      expect(window.location.pathname, from).toBe(to);
      cleanup();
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
