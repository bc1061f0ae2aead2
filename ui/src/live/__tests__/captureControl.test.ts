import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Handlers } from "../../shell/testing/fakeTransport";
import { fakeNative } from "../../shell/testing/fakeTransport";
import {
  CaptureController,
  decidePauseToggle,
  decideToggle,
  LATE_START_LIMIT_MS,
  type ToggleInput,
} from "../captureControl";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(handlers: Handlers = {}, outputDeviceId = "") {
  const { transport, port } = fakeNative({
    check_system_audio_access: () => true,
    stop_system_audio_capture: () => null,
    start_system_audio_capture: () => null,
    ...handlers,
  });
  const live = { dead: false };
  const controller = new CaptureController({
    port,
    outputDeviceId: () => outputDeviceId,
    isStreamDead: () => live.dead,
  });
  return { controller, live, transport, commands: () => transport.calls.map((call) => call.cmd) };
}

const input = (capturing: boolean, paused: boolean, streamDead: boolean): ToggleInput => ({
  capturing,
  paused,
  streamDead,
});

describe("the toggle decision", () => {
  it.each([
    ["not capturing", input(false, false, false), "start"],
    ["not capturing, stale dead flags", input(false, true, true), "start"],
    ["capturing and alive", input(true, false, false), "togglePause"],
    ["paused and alive", input(true, true, false), "togglePause"],
    ["capturing and dead", input(true, false, true), "stop"],
    ["paused and dead", input(true, true, true), "restart"],
  ])("%s → %s", (_, state, action) => {
    expect(decideToggle(state)).toBe(action);
  });

  it.each([
    ["paused and dead", input(true, true, true), "restart"],
    ["capturing and dead", input(true, false, true), "togglePause"],
    ["paused and alive", input(true, true, false), "togglePause"],
    ["not capturing", input(false, true, true), "togglePause"],
  ])("of the pause shortcut: %s → %s", (_, state, action) => {
    expect(decidePauseToggle(state)).toBe(action);
  });
});

describe("starting capture", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("without audio access asks for setup and starts nothing native", async () => {
    const { controller, commands } = setup({ check_system_audio_access: () => false });
    await controller.startCapture();
    expect(controller.getState()).toMatchObject({ setupRequired: true, capturing: false, starting: false });
    expect(commands()).toEqual(["check_system_audio_access"]);
  });

  it.each([
    ["", null],
    ["default", null],
    ["alsa_output.usb-headset.analog-stereo", "alsa_output.usb-headset.analog-stereo"],
  ])("clears a previous capture, then captures output %j as device %j", async (selected, deviceId) => {
    const { controller, transport, commands } = setup({}, selected);
    await controller.startCapture();
    expect(commands()).toEqual([
      "check_system_audio_access",
      "stop_system_audio_capture",
      "start_system_audio_capture",
    ]);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([{ deviceId }]);
    expect(controller.getState()).toMatchObject({ capturing: true, starting: false, error: null });
  });

  it("takes a capture that is already running as started", async () => {
    const { controller, commands } = setup({
      start_system_audio_capture: () => Promise.reject("Capture already running"),
    });
    await controller.startCapture();
    expect(controller.getState()).toMatchObject({ capturing: true, error: null });
    expect(commands()).toEqual([
      "check_system_audio_access",
      "stop_system_audio_capture",
      "start_system_audio_capture",
    ]);
  });

  it("waits, with no error shown, after a timed-out start until the capture reports it started", async () => {
    const { controller, commands } = setup({
      start_system_audio_capture: () => Promise.reject("System audio capture start timed out"),
    });
    await controller.startCapture();
    expect(controller.getState()).toMatchObject({ capturing: true, awaitingCaptureStart: true, error: null });
    expect(commands().at(-1)).toBe("start_system_audio_capture");

    controller.captureStarted();
    await vi.advanceTimersByTimeAsync(LATE_START_LIMIT_MS);
    expect(controller.getState()).toMatchObject({ capturing: true, awaitingCaptureStart: false, error: null });
  });

  it.each([
    [
      "fails late",
      (controller: CaptureController) => controller.lateStartFailed("Failed to start system audio capture: gone"),
      "Failed to start system audio capture: gone",
    ],
    ["never comes", () => vi.advanceTimersByTimeAsync(LATE_START_LIMIT_MS), "System audio capture start timed out"],
  ])("fails a timed-out start that %s, stopping the native capture", async (_, outcome, error) => {
    const { controller, commands } = setup({
      start_system_audio_capture: () => Promise.reject("System audio capture start timed out"),
    });
    await controller.startCapture();
    await outcome(controller);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ capturing: false, awaitingCaptureStart: false, error });
    expect(commands().at(-1)).toBe("stop_system_audio_capture");
  });

  it("forgets a timed-out start that the user stopped", async () => {
    const { controller } = setup({
      start_system_audio_capture: () => Promise.reject("System audio capture start timed out"),
    });
    await controller.startCapture();
    await controller.stopCapture();
    controller.lateStartFailed("Failed to start system audio capture: gone");
    await vi.advanceTimersByTimeAsync(LATE_START_LIMIT_MS);
    expect(controller.getState()).toMatchObject({ capturing: false, error: null });
  });

  it("ignores a late start report when no start is awaited", async () => {
    const { controller } = setup();
    controller.captureStarted();
    expect(controller.getState().capturing).toBe(false);
  });

  it("shows any other failure, leaves capturing and stops the native capture", async () => {
    const { controller, commands } = setup({
      start_system_audio_capture: () => Promise.reject("No output device found"),
    });
    await controller.startCapture();
    expect(controller.getState()).toMatchObject({ capturing: false, starting: false, error: "No output device found" });
    expect(commands()).toEqual([
      "check_system_audio_access",
      "stop_system_audio_capture",
      "start_system_audio_capture",
      "stop_system_audio_capture",
    ]);
  });

  it("runs once however often it is asked while a start is running", async () => {
    const access = deferred<boolean>();
    const { controller, commands } = setup({ check_system_audio_access: () => access.promise });
    const first = controller.startCapture();
    await controller.startCapture();
    access.resolve(true);
    await first;
    expect(commands().filter((cmd) => cmd === "check_system_audio_access")).toHaveLength(1);
  });

  it("does not leave the capture running when a stop overtook the start", async () => {
    const started = deferred<null>();
    const { controller, commands } = setup({ start_system_audio_capture: () => started.promise });
    const starting = controller.startCapture();
    await vi.waitFor(() => expect(commands()).toContain("start_system_audio_capture"));
    await controller.stopCapture();
    started.resolve(null);
    await starting;
    expect(commands().at(-1)).toBe("stop_system_audio_capture");
    expect(controller.getState()).toMatchObject({ capturing: false, starting: false });
  });
});

describe("stopping, pausing and toggling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("clears the capture state and names a failed stop", async () => {
    const { controller } = setup({ stop_system_audio_capture: () => Promise.reject("device busy") });
    controller.deviceChanged(48000);
    await controller.stopCapture();
    expect(controller.getState()).toMatchObject({
      capturing: false,
      paused: false,
      deviceChange: null,
      error: "Failed to stop capture: device busy",
    });
  });

  it("pauses only while capturing, without any native call", async () => {
    const { controller, commands } = setup();
    controller.togglePause();
    expect(controller.getState().paused).toBe(false);
    await controller.startCapture();
    const before = commands().length;
    controller.togglePause();
    expect(controller.getState().paused).toBe(true);
    controller.togglePause();
    expect(controller.getState().paused).toBe(false);
    expect(commands()).toHaveLength(before);
  });

  it("restarts a dead paused capture and stops a dead running one", async () => {
    const { controller, live, commands } = setup();
    await controller.startCapture();
    controller.togglePause();
    live.dead = true;

    await controller.toggle();
    expect(commands().slice(3)).toEqual([
      "stop_system_audio_capture",
      "check_system_audio_access",
      "stop_system_audio_capture",
      "start_system_audio_capture",
    ]);
    expect(controller.getState()).toMatchObject({ capturing: true, paused: false });

    await controller.toggle();
    expect(controller.getState().capturing).toBe(false);
  });

  it("counts a start still late after its timeout as dead", async () => {
    const { controller } = setup({ start_system_audio_capture: () => Promise.reject("start timed out") });
    await controller.startCapture();
    await controller.toggle();
    expect(controller.getState()).toMatchObject({ capturing: false, awaitingCaptureStart: false, error: null });
  });

  it("lets the pause shortcut pause a live capture and revive a dead paused one", async () => {
    const { controller, live } = setup();
    await controller.startCapture();
    await controller.togglePauseShortcut();
    expect(controller.getState().paused).toBe(true);
    live.dead = true;
    await controller.togglePauseShortcut();
    expect(controller.getState()).toMatchObject({ capturing: true, paused: false });
  });

  it("remembers the device change with the time it arrived and tells subscribers", () => {
    vi.setSystemTime(new Date("2025-03-01T10:00:00Z"));
    const { controller } = setup();
    const listener = vi.fn();
    const unsubscribe = controller.subscribe(listener);
    controller.deviceChanged(44100);
    expect(controller.getState().deviceChange).toEqual({ sampleRate: 44100, at: Date.parse("2025-03-01T10:00:00Z") });
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
    controller.deviceChanged(48000);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
