import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Bridge, installBridge } from "../bridge";
import { FakeTransport } from "../bridge/fakeTransport";
import { App } from "../App";
import { windowKind } from "../windowKind";

// What the overlay asks of the native side on its own at start.
const overlayCommands = {
  set_overlay_size: () => null,
  set_app_icon_visibility: () => null,
  set_always_on_top: () => null,
  "plugin:autostart|enable": () => null,
  "plugin:analytics|capture": () => null,
  secure_storage_get: () => ({ license_key: null, account: null, generation: null }),
};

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

  it("renders only the region picker for a capture overlay", () => {
    installBridge(new Bridge(new FakeTransport({}, "capture-overlay-2")));
    render(<App label="capture-overlay-2" />);
    expect(screen.getByTestId("region-picker").dataset.monitorIndex).toBe("2");
    expect(screen.queryByTestId("overlay-panel")).toBeNull();
  });

  it("shows the version in the overlay's menu, or Unknown when it cannot be read", async () => {
    for (const [answer, shown] of [[() => "0.1.7", "0.1.7"], [() => Promise.reject("no"), "Unknown"]] as const) {
      installBridge(new Bridge(new FakeTransport({ ...overlayCommands, get_app_version: answer })));
      const { unmount } = render(<App label="main" />);
      fireEvent.click(await screen.findByTestId("overlay-menu-button"));
      expect(await screen.findByText(shown)).toBeTruthy();
      unmount();
    }
  });
});

describe("the overlay during the stealth self-test", () => {
  it("covers the panel with the pattern only while asked to", async () => {
    const transport = new FakeTransport({ ...overlayCommands, get_app_version: () => "0.1.7" });
    installBridge(new Bridge(transport));
    render(<App label="main" />);
    await screen.findByTestId("overlay-status");
    expect(screen.queryByTestId("selftest-pattern")).toBeNull();
    act(() => transport.emit("stealth-selftest-pattern", { on: true }));
    expect(screen.getByTestId("selftest-pattern")).toBeTruthy();
    act(() => transport.emit("stealth-selftest-pattern", { on: "yes" }));
    expect(screen.queryByTestId("selftest-pattern")).toBeNull();
  });
});
