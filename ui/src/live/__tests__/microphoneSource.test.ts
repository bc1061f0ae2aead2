import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { type InputDevice, MicrophoneSource, resolveMicrophone } from "../microphoneSource";
import { base64Of } from "./signals";

const INPUTS: InputDevice[] = [
  { id: "alsa_input.usb-headset", name: "Headset Microphone", is_default: false },
  { id: "alsa_input.pci-analog", name: "Built-in Audio Analog Stereo", is_default: true },
  { id: "default", name: "USB Mic", is_default: false },
  { id: "alsa_input.usb-mic", name: "USB Mic", is_default: false },
  { id: "bluez_input.a", name: "Earbuds", is_default: false },
  { id: "bluez_input.b", name: "Earbuds", is_default: false },
];

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

function setup(handlers: Handlers = {}, choice = { id: "", name: "" }) {
  const { transport, port } = fakeNative({
    get_input_devices: () => INPUTS,
    start_microphone_capture: () => null,
    stop_microphone_capture: () => null,
    ...handlers,
  });
  const frames: Uint8Array[] = [];
  const errors: Error[] = [];
  const source = new MicrophoneSource(
    port,
    { onFrame: (frame) => frames.push(frame), onError: (error) => errors.push(error) },
    () => choice,
  );
  return { transport, source, frames, errors };
}

afterEach(() => localStorage.clear());

describe("choosing the microphone", () => {
  it.each([
    ["the configured id", { id: "alsa_input.pci-analog", name: "Renamed since" }, "alsa_input.pci-analog"],
    ["the name when the id is gone", { id: "alsa_input.old", name: "Headset Microphone" }, "alsa_input.usb-headset"],
    [
      "the name after NFKC, trimming and lower case",
      { id: "", name: "  ＨＥＡＤＳＥＴ microphone " },
      "alsa_input.usb-headset",
    ],
    ["the name, never a pseudo device", { id: "", name: "usb mic" }, "alsa_input.usb-mic"],
  ])("takes %s", (_, choice, id) => {
    expect(resolveMicrophone(choice, INPUTS)).toBe(id);
  });

  it.each([
    ["no input of that name", { id: "alsa_input.old", name: "Studio Mic" }],
    ["two inputs of that name", { id: "", name: "Earbuds" }],
    ["an empty name", { id: "alsa_input.old", name: "" }],
  ])("reports the microphone unavailable for %s", (_, choice) => {
    expect(() => resolveMicrophone(choice, INPUTS)).toThrow(
      expect.objectContaining({ name: "NotFoundError", message: "Selected microphone is unavailable" }),
    );
  });
});

describe("the microphone source", () => {
  it("opens the default input without listing devices when none is chosen", async () => {
    const { transport, source } = setup();
    await source.start();
    expect(transport.calls.map(({ cmd }) => cmd)).toEqual(["start_microphone_capture"]);
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: null, frames: true }]);
  });

  it("asks for no frames when nobody reads them, and still hears the capture end", async () => {
    const { transport, port } = fakeNative({ start_microphone_capture: () => null });
    const errors: Error[] = [];
    await new MicrophoneSource(port, { onError: (error) => errors.push(error) }, () => ({ id: "", name: "" })).start();
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: null, frames: false }]);
    transport.emit("microphone-capture-error", { message: "The microphone stopped delivering audio" });
    expect(errors.map((error) => error.message)).toEqual(["The microphone stopped delivering audio"]);
  });

  it("opens the chosen input, read from the stored audio devices by default", async () => {
    localStorage.setItem(
      "selected_audio_devices",
      JSON.stringify({ input: { id: "", name: "headset microphone" }, output: { id: "", name: "" } }),
    );
    const { transport, port } = fakeNative({ get_input_devices: () => INPUTS, start_microphone_capture: () => null });
    await new MicrophoneSource(port, { onError: () => {} }).start();
    expect(transport.argsOf("start_microphone_capture")).toEqual([
      { deviceId: "alsa_input.usb-headset", frames: false },
    ]);
  });

  it("fails with NotFoundError and opens nothing when the chosen input is gone", async () => {
    const { transport, source } = setup({}, { id: "x", name: "Studio Mic" });
    await expect(source.start()).rejects.toMatchObject({ name: "NotFoundError" });
    expect(transport.argsOf("start_microphone_capture")).toEqual([]);
  });

  it.each([
    ["access was denied", "Failed to access the microphone: Access denied", "NotAllowedError"],
    ["the native lookup found no input", "Selected microphone is unavailable", "NotFoundError"],
    ["the device could not start", "Failed to start the microphone: Device busy", "Error"],
  ])("names a refusal where %s", async (_, message, name) => {
    const { source } = setup({ start_microphone_capture: () => Promise.reject(message) });
    await expect(source.start()).rejects.toMatchObject({ name, message });
  });

  it("fails with AbortError when stopped while listing devices", async () => {
    const listing = deferred<InputDevice[]>();
    const { transport, source } = setup({ get_input_devices: () => listing.promise }, { id: "", name: "USB Mic" });
    const starting = source.start();
    await source.stop();
    listing.resolve(INPUTS);
    await expect(starting).rejects.toMatchObject({ name: "AbortError", message: "Microphone start cancelled" });
    expect(transport.argsOf("start_microphone_capture")).toEqual([]);
  });

  it("fails with AbortError when stopped while the capture opens", async () => {
    const opening = deferred<null>();
    const { frames, transport, source } = setup({ start_microphone_capture: () => opening.promise });
    const starting = source.start();
    await vi.waitFor(() => expect(transport.argsOf("start_microphone_capture")).toHaveLength(1));
    await source.stop();
    opening.resolve(null);
    await expect(starting).rejects.toMatchObject({ name: "AbortError" });
    transport.emit("microphone-frame", base64Of(new Float32Array(2048)));
    expect(frames).toEqual([]);
  });

  it("hands on each frame's samples and skips what is not a frame", async () => {
    const { transport, source, frames } = setup();
    await source.start();
    transport.emit("microphone-frame", "");
    transport.emit("microphone-frame", "not base64!");
    transport.emit("microphone-frame", base64Of(new Float32Array(1024).fill(0.25)));
    expect(frames).toHaveLength(1);
    expect(new Float32Array(frames[0].buffer)).toEqual(new Float32Array(1024).fill(0.25));
  });

  it("reports the end of the capture once and stops listening", async () => {
    const { transport, source, frames, errors } = setup();
    await source.start();
    transport.emit("microphone-capture-error", { message: "The microphone stopped delivering audio" });
    transport.emit("microphone-frame", base64Of(new Float32Array(2048)));
    expect(errors.map((error) => error.message)).toEqual(["The microphone stopped delivering audio"]);
    expect(frames).toEqual([]);
  });

  it("stops the native capture and drops later frames", async () => {
    const { transport, source, frames } = setup();
    await source.start();
    transport.emit("microphone-frame", base64Of(new Float32Array(1024)));
    await source.stop();
    transport.emit("microphone-frame", base64Of(new Float32Array(1024)));
    expect(transport.argsOf("stop_microphone_capture")).toEqual([{}]);
    expect(frames).toHaveLength(1);
  });
});
