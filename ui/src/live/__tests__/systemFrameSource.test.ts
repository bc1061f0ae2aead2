import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { type CaptureError, captureErrorReason, decodeAudioFrame, SystemAudioFrameSource } from "../systemFrameSource";

const base64Of = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

function setup(handlers: Handlers = {}) {
  const { transport, port } = fakeNative({
    qa_trace: () => null,
    start_system_audio_capture: () => null,
    set_audio_streaming: () => null,
    ...handlers,
  });
  const frames: Uint8Array[] = [];
  const errors: CaptureError[] = [];
  const source = new SystemAudioFrameSource(port, {
    onFrame: (bytes) => frames.push(bytes),
    onCaptureError: (error) => errors.push(error),
  });
  const steps = () =>
    transport.calls.map(({ cmd, args }) => (cmd === "qa_trace" ? `trace ${String(args.event)}` : cmd));
  const frame = (bytes: number[]) => transport.emit("audio-frame", base64Of(bytes));
  return { transport, source, frames, errors, steps, frame };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the system frame source", () => {
  it("starts capture with no device, switches streaming on and traces both ends", async () => {
    const { transport, source, steps } = setup();
    await source.start();
    expect(steps()).toEqual([
      "trace frame_source_start",
      "start_system_audio_capture",
      "set_audio_streaming",
      "trace frame_source_ready",
    ]);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([{}]);
    expect(transport.argsOf("set_audio_streaming")).toEqual([{ enabled: true }]);
  });

  it("accepts a capture that capture control already started", async () => {
    const { source, steps } = setup({
      start_system_audio_capture: () => Promise.reject("Capture already running"),
    });
    await source.start();
    expect(steps().at(-1)).toBe("trace frame_source_ready");
  });

  it("detaches and rethrows when it cannot start", async () => {
    const { source, steps, frames, frame } = setup({
      set_audio_streaming: () => Promise.reject("streaming refused"),
    });
    await expect(source.start()).rejects.toBe("streaming refused");
    expect(steps()).not.toContain("trace frame_source_ready");
    frame([1, 2, 3, 4]);
    expect(frames).toEqual([]);
  });

  it("hands on decoded frames and ignores empty ones", async () => {
    const { transport, source, frames, frame } = setup();
    await source.start();
    frame([0, 0, 128, 63]);
    transport.emit("audio-frame", "");
    transport.emit("audio-frame", "not base64!");
    expect(frames).toEqual([new Uint8Array([0, 0, 128, 63])]);
  });

  it("stops listening and switches streaming off", async () => {
    const { transport, source, steps, frames, frame } = setup();
    await source.start();
    transport.calls.length = 0;
    await source.stop();
    expect(steps()).toEqual(["trace frame_source_stop", "set_audio_streaming"]);
    expect(transport.argsOf("set_audio_streaming")).toEqual([{ enabled: false }]);
    frame([1, 2, 3, 4]);
    expect(frames).toEqual([]);
  });

  it("leaves streaming off when stopped while the capture starts", async () => {
    let started = () => {};
    const { transport, source } = setup({
      start_system_audio_capture: () => new Promise((resolve) => (started = () => resolve(null))),
    });
    const starting = source.start();
    await vi.waitFor(() => expect(transport.argsOf("start_system_audio_capture")).toHaveLength(1));
    await source.stop();
    started();
    await starting;
    expect(transport.argsOf("set_audio_streaming")).toEqual([{ enabled: false }]);
  });

  it("stops even when streaming cannot be switched off", async () => {
    const { source } = setup({
      set_audio_streaming: ({ enabled }) => (enabled ? null : Promise.reject("capture gone")),
    });
    await source.start();
    await expect(source.stop()).resolves.toBeUndefined();
  });
});

describe("silence filling", () => {
  async function started() {
    const context = setup();
    await context.source.start();
    return context;
  }
  const silenceSamples = (frames: Uint8Array[]) =>
    frames.filter((bytes) => bytes.every((byte) => byte === 0)).map((bytes) => bytes.length / 4);

  it("waits for the first frame", async () => {
    const { frames } = await started();
    await vi.advanceTimersByTimeAsync(2000);
    expect(frames).toEqual([]);
  });

  it("fills a 250 ms gap with 4000 samples and counts the next gap from there", async () => {
    const { frames, frame } = await started();
    frame([1, 1, 1, 1]);
    await vi.advanceTimersByTimeAsync(50);
    frame([2, 2, 2, 2]);
    await vi.advanceTimersByTimeAsync(200);
    expect(silenceSamples(frames)).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(silenceSamples(frames)).toEqual([4000]);
    await vi.advanceTimersByTimeAsync(100);
    expect(silenceSamples(frames)).toEqual([4000]);
    await vi.advanceTimersByTimeAsync(100);
    expect(silenceSamples(frames)).toEqual([4000, 3200]);
  });

  it("fills at most one second however long the capture was silent", async () => {
    const { frames, frame } = await started();
    frame([1, 1, 1, 1]);
    vi.setSystemTime(Date.now() + 3000);
    await vi.advanceTimersByTimeAsync(100);
    expect(silenceSamples(frames)).toEqual([16000]);
  });

  it("ends with the source", async () => {
    const { source, frames, frame } = await started();
    frame([1, 1, 1, 1]);
    await source.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(frames).toHaveLength(1);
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
    const { transport, source, frames, errors, frame } = setup();
    await source.start();
    transport.emit("system-audio-capture-error", {
      reason: "timeout",
      message: "system audio capture start timed out",
    });
    frame([1, 1, 1, 1]);
    expect(errors).toEqual([]);
    expect(frames).toHaveLength(1);
  });

  it("are reported once, with the message, and end the frames and the filling", async () => {
    const { transport, source, frames, errors, frame } = setup();
    await source.start();
    frame([1, 1, 1, 1]);
    transport.emit("system-audio-capture-error", { reason: "device", message: "Output device was removed" });
    transport.emit("system-audio-capture-error", { reason: "device", message: "again" });
    frame([2, 2, 2, 2]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(errors).toEqual([{ reason: "device", message: "Output device was removed" }]);
    expect(frames).toHaveLength(1);
  });
});

describe("frame decoding", () => {
  it("turns base64 into the frame's bytes and anything else into nothing", () => {
    expect(decodeAudioFrame(base64Of([0, 0, 128, 191, 255]))).toEqual(new Uint8Array([0, 0, 128, 191, 255]));
    expect(decodeAudioFrame("%%%")).toEqual(new Uint8Array(0));
  });
});
