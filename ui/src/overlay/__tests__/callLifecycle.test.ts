import { describe, expect, it, vi } from "vitest";
import { CallLifecycle, type CallParts } from "../callLifecycle";

function setup(endResults: ("ok" | "fails")[]) {
  const log: string[] = [];
  let call = 0;
  const parts: CallParts = {
    start: async () => void log.push("start"),
    stop: async () => void log.push("stop"),
    prepareSessionEnd: () => {
      const session = ++call;
      return async () => {
        const result = endResults.shift() ?? "ok";
        log.push(`end ${session}: ${result}`);
        if (result === "fails") throw new Error("Session end timed out");
      };
    },
    stopCapture: async () => void log.push("stopCapture"),
  };
  const lifecycle = new CallLifecycle(() => parts);
  const seen = vi.fn();
  lifecycle.subscribe(seen);
  return { lifecycle, log, seen };
}

describe("the overlay's call", () => {
  it("ends the session when the capture ends", async () => {
    const { lifecycle, log } = setup(["ok"]);
    await lifecycle.captureChanged(true);
    await lifecycle.captureChanged(false);
    expect(log).toEqual(["start", "stop", "end 1: ok"]);
    expect(lifecycle.getEndFailed()).toBe(false);
  });

  it("says when a session end failed and tries it again at the next start", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { lifecycle, log, seen } = setup(["fails", "fails", "fails", "ok", "ok"]);
    await lifecycle.captureChanged(true);
    await lifecycle.captureChanged(false);
    expect(lifecycle.getEndFailed()).toBe(true);
    expect(seen).toHaveBeenCalledTimes(1);

    // The retry fails again and the second call's end fails too: both are kept.
    await lifecycle.captureChanged(true);
    await lifecycle.captureChanged(false);
    expect(lifecycle.getEndFailed()).toBe(true);

    await lifecycle.captureChanged(true);
    await vi.waitFor(() => expect(lifecycle.getEndFailed()).toBe(false));
    expect(log).toEqual([
      "start",
      "stop",
      "end 1: fails",
      "end 1: fails",
      "start",
      "stop",
      "end 2: fails",
      "end 1: ok",
      "end 2: ok",
      "start",
    ]);
  });

  it("stops the capture when the call ended on its own", async () => {
    const { lifecycle, log } = setup([]);
    await lifecycle.captureChanged(true);
    lifecycle.sessionInvalidated();
    expect(log).toEqual(["start", "stopCapture"]);
  });
});
