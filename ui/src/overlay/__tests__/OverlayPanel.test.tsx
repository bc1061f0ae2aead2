import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CopilotResult } from "../../hints";
import { createI18n } from "../../i18n";
import type { ServiceClient } from "../../service";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { OverlayPanel } from "../OverlayPanel";
import { PENDING_AFTER_MS } from "../PendingIndicator";
import { fakeCopilot } from "./fakeCopilot";

const call = vi.hoisted(() => ({ capturing: false, copilot: null as unknown }));
vi.mock("../useListening", () => ({
  useListening: () => ({
    capture: {
      state: { capturing: call.capturing, starting: false, paused: false, setupRequired: false, error: null },
      controller: {},
    },
    copilot: call.copilot,
    endFailed: false,
  }),
}));
vi.mock("../../account", () => ({
  useAccount: () => ({ account: { id: "acc-1", email: "me@example.com" }, initializing: false, call: null }),
}));
vi.mock("../../profiles", () => ({ useActiveProfileName: () => null }));

createI18n("en");
afterEach(cleanup);

function mount(capturing: boolean, over: Partial<CopilotResult> = {}) {
  call.capturing = capturing;
  const copilot = fakeCopilot(over);
  call.copilot = copilot;
  const { transport, port } = fakeNative({ get_app_version: () => "1.0.0" });
  const panel = () => <OverlayPanel port={port} client={{} as ServiceClient} />;
  const { rerender } = render(panel());
  return {
    copilot,
    transport,
    update: (next: Partial<CopilotResult>) => {
      call.copilot = fakeCopilot({ ...over, ...next });
      rerender(panel());
    },
  };
}

describe("shortcuts", () => {
  it.each([
    ["history_prev", false, ["historyPrevious"]],
    ["history_next", false, ["historyNext"]],
    ["history_prev", true, ["historyPrevious"]],
    ["history_next", true, ["historyNext"]],
    ["ask_now", true, ["askNow"]],
    ["ask_now", false, []],
    ["show_code", false, []],
  ] as const)("%s (capturing: %s) calls %j", async (action, capturing, expected) => {
    const { copilot, transport } = mount(capturing);
    await act(async () => transport.emit("custom-shortcut-triggered", { action }));
    const called = (["historyPrevious", "historyNext", "askNow", "askCode"] as const).filter(
      (name) => vi.mocked(copilot[name]).mock.calls.length > 0,
    );
    expect(called).toEqual(expected);
  });
});

describe("an answer slow to start", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const pending = () => screen.queryByTestId("overlay-pending");

  it.each([
    ["an answer to the question", { thinking: true }],
    ["a re-wording", { refineRunning: { of: 1, waiting: true } }],
  ])("shows it is pending once %s has brought no text for half a second", (_, waiting) => {
    const { update } = mount(true, waiting);
    act(() => void vi.advanceTimersByTime(PENDING_AFTER_MS - 1));
    expect(pending()).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(pending()?.getAttribute("aria-label")).toBe("Working on it…");

    update({ thinking: false, refineRunning: null });
    expect(pending()).toBeNull();
  });

  it("shows nothing for an answer whose first words came in time, and starts anew for the next", () => {
    const { update } = mount(true, { thinking: true });
    act(() => void vi.advanceTimersByTime(PENDING_AFTER_MS / 2));
    update({ thinking: false });
    act(() => void vi.advanceTimersByTime(PENDING_AFTER_MS));
    expect(pending()).toBeNull();

    update({ thinking: true });
    act(() => void vi.advanceTimersByTime(PENDING_AFTER_MS - 1));
    expect(pending()).toBeNull();
  });
});
