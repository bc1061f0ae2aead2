import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Bridge, installBridge } from "../bridge";
import { FakeTransport } from "../bridge/fakeTransport";
import { App } from "../App";
import { windowKind } from "../windowKind";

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

  it("shows the version in the overlay, or Unknown when it cannot be read", async () => {
    installBridge(new Bridge(new FakeTransport({ get_app_version: () => "0.1.7" })));
    const { unmount } = render(<App label="main" />);
    expect(await screen.findByText("0.1.7")).toBeTruthy();
    unmount();
    installBridge(new Bridge(new FakeTransport({ get_app_version: () => Promise.reject("no") })));
    render(<App label="main" />);
    expect(await screen.findByText("Unknown")).toBeTruthy();
  });
});

describe("the overlay during the stealth self-test", () => {
  it("covers the panel with the pattern only while asked to", async () => {
    const transport = new FakeTransport({ get_app_version: () => "0.1.7" });
    installBridge(new Bridge(transport));
    render(<App label="main" />);
    await screen.findByText("0.1.7");
    expect(screen.queryByTestId("selftest-pattern")).toBeNull();
    act(() => transport.emit("stealth-selftest-pattern", { on: true }));
    expect(screen.getByTestId("selftest-pattern")).toBeTruthy();
    act(() => transport.emit("stealth-selftest-pattern", { on: "yes" }));
    expect(screen.queryByTestId("selftest-pattern")).toBeNull();
  });
});
