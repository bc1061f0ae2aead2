import { describe, expect, it } from "vitest";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { type CaptureError, captureErrorReason, SystemAudioCapture } from "../systemAudioCapture";

function setup(handlers: Handlers = {}) {
  const { transport, port } = fakeNative({
    qa_trace: () => null,
    start_system_audio_capture: () => null,
    ...handlers,
  });
  const errors: CaptureError[] = [];
  const capture = new SystemAudioCapture(port, (error) => errors.push(error));
  const steps = () =>
    transport.calls.map(({ cmd, args }) => (cmd === "qa_trace" ? `trace ${String(args.event)}` : cmd));
  const captureError = (reason: string, message: string) =>
    transport.emit("system-audio-capture-error", { reason, message });
  return { transport, capture, errors, steps, captureError };
}

describe("the call's audio capture", () => {
  it("starts the capture with no device and traces both ends", async () => {
    const { transport, capture, steps } = setup();
    await capture.start();
    expect(steps()).toEqual(["trace system_capture_start", "start_system_audio_capture", "trace system_capture_ready"]);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([{}]);
  });

  it("accepts a capture that capture control already started", async () => {
    const { capture, steps } = setup({
      start_system_audio_capture: () => Promise.reject("Capture already running"),
    });
    await capture.start();
    expect(steps().at(-1)).toBe("trace system_capture_ready");
  });

  it("stops listening and rethrows when it cannot start", async () => {
    const { capture, errors, steps, captureError } = setup({
      start_system_audio_capture: () => Promise.reject("Device busy"),
    });
    await expect(capture.start()).rejects.toBe("Device busy");
    expect(steps()).not.toContain("trace system_capture_ready");
    captureError("device", "Output device was removed");
    expect(errors).toEqual([]);
  });

  it("leaves the capture itself to capture control when it stops, and hears no more of it", async () => {
    const { transport, capture, errors, steps, captureError } = setup();
    await capture.start();
    transport.calls.length = 0;
    capture.stop();
    expect(steps()).toEqual(["trace system_capture_stop"]);
    captureError("device", "Output device was removed");
    expect(errors).toEqual([]);
  });

  it("starts nothing and hears nothing when a stop overtakes the start", async () => {
    const { transport, capture, errors, captureError } = setup();
    const starting = capture.start();
    capture.stop();
    await starting;
    captureError("device", "Output device was removed");
    expect(transport.argsOf("start_system_audio_capture")).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe("capture errors", () => {
  it.each([
    ["timeout", "timeout"],
    ["tcc", "tcc"],
    ["device", "device"],
    ["pulse", "failed"],
    ["", "failed"],
    ["TIMEOUT", "failed"],
  ])("keep reason %j as %j", (reason, expected) => {
    expect(captureErrorReason(reason)).toBe(expected);
  });

  it("leave out a start that timed out, whose capture may still come", async () => {
    const { capture, errors, captureError } = setup();
    await capture.start();
    captureError("timeout", "system audio capture start timed out");
    captureError("tcc", "Audio capture permission denied");
    expect(errors).toEqual([{ reason: "tcc", message: "Audio capture permission denied" }]);
  });

  it("are reported once, with the message", async () => {
    const { capture, errors, captureError } = setup();
    await capture.start();
    captureError("device", "Output device was removed");
    captureError("device", "again");
    expect(errors).toEqual([{ reason: "device", message: "Output device was removed" }]);
  });
});
