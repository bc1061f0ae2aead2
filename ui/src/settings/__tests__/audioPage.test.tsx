import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../i18n";
import type { NativePort } from "../../shell/bridge";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { AudioPage } from "../AudioPage";
import { SettingsProvider } from "../SettingsProvider";

const SPEAKERS = { id: "alsa_output.usb.analog-stereo", name: "USB Speakers", is_default: true };
const HDMI = { id: "alsa_output.hdmi", name: "HDMI", is_default: false };
const HEADSET = { id: "alsa_input.headset", name: "Headset Microphone", is_default: false };

// The native side as the audio page and the settings store ask it.
function nativeSide(handlers: Handlers = {}) {
  const { transport, port } = fakeNative(
    {
      update_shortcuts: () => null,
      set_meeting_invite_enabled: () => null,
      set_app_icon_visibility: () => null,
      set_always_on_top: () => null,
      get_app_version: () => "0.1.7",
      "plugin:analytics|capture": () => null,
      get_output_devices: () => [SPEAKERS, HDMI],
      get_input_devices: () => [HEADSET],
      get_content_protected: () => true,
      set_content_protected: () => null,
      start_microphone_capture: () => null,
      stop_microphone_capture: () => null,
      ...handlers,
    },
    "dashboard",
  );
  return { transport, port };
}

// Lets the page's native calls answer and their results render.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function mount(port: NativePort) {
  const view = render(
    <I18nextProvider i18n={createI18n("en")}>
      <SettingsProvider port={port}>
        <AudioPage port={port} />
      </SettingsProvider>
    </I18nextProvider>,
  );
  await settle();
  return view;
}

const storedDevices = () => JSON.parse(localStorage.getItem("selected_audio_devices") ?? "null");
const choose = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });
const optionsOf = (testId: string) =>
  [...screen.getByTestId<HTMLSelectElement>(testId).options].map((option) => [option.value, option.text]);
const switchOf = (testId: string) => screen.getByTestId<HTMLInputElement>(testId);

let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("auto-configs-enabled", "true");
  localStorage.setItem("autostart_initialized", "true");
  logged = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  logged.mockRestore();
});

describe("choosing audio devices", () => {
  it("lists both kinds and stores each choice beside the other", async () => {
    await mount(nativeSide().port);
    expect(optionsOf("output-device")).toEqual([
      ["", "Follow the system device"],
      [SPEAKERS.id, "USB Speakers"],
      [HDMI.id, "HDMI"],
    ]);
    expect(optionsOf("input-device")).toEqual([
      ["", "System default"],
      [HEADSET.id, "Headset Microphone"],
    ]);

    choose("output-device", HDMI.id);
    choose("input-device", HEADSET.id);
    expect(storedDevices()).toEqual({
      output: { id: HDMI.id, name: "HDMI" },
      input: { id: HEADSET.id, name: "Headset Microphone" },
    });

    choose("output-device", "");
    expect(storedDevices().output).toEqual({ id: "", name: "" });
    expect(storedDevices().input.id).toBe(HEADSET.id);
  });

  it("keeps showing a chosen microphone that is not connected now", async () => {
    const gone = { id: "alsa_input.usb-old", name: "Old USB Mic" };
    localStorage.setItem("selected_audio_devices", JSON.stringify({ input: gone, output: { id: "", name: "" } }));
    await mount(nativeSide().port);
    expect(optionsOf("input-device")).toContainEqual([gone.id, "Old USB Mic"]);
    expect(screen.getByTestId<HTMLSelectElement>("input-device").value).toBe(gone.id);
  });

  it.each([
    ["no microphone", () => []],
    [
      "a failed listing",
      () => {
        throw new Error("input device list timed out");
      },
    ],
  ])("says that no microphones were found after %s", async (_, listInputs) => {
    await mount(nativeSide({ get_input_devices: listInputs }).port);
    expect(screen.getByText("No microphones found")).toBeTruthy();
    expect(optionsOf("input-device")).toEqual([["", "System default"]]);
  });

  it("lists the devices again on request", async () => {
    let inputs = [HEADSET];
    await mount(nativeSide({ get_input_devices: () => inputs }).port);
    inputs = [HEADSET, { id: "alsa_input.webcam", name: "Webcam", is_default: false }];
    fireEvent.click(screen.getAllByText("Refresh list")[1]);
    await settle();
    expect(optionsOf("input-device").map(([, name]) => name)).toEqual([
      "System default",
      "Headset Microphone",
      "Webcam",
    ]);
  });
});

// Little-endian float32 samples, base64 as the native side sends them.
const frameOf = (value: number) =>
  btoa(String.fromCharCode(...new Uint8Array(new Float32Array(1024).fill(value).buffer)));
const meter = () => Number(screen.getByRole("meter").getAttribute("aria-valuenow"));

describe("the microphone test", () => {
  it("captures the default microphone, shows its level, and stops when the page is left", async () => {
    const { transport, port } = nativeSide();
    const view = await mount(port);
    fireEvent.click(screen.getByTestId("microphone-test"));
    await settle();
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: null, frames: true }]);
    expect(screen.getByTestId("microphone-test").textContent).toBe("Stop");

    await act(async () => transport.emit("microphone-frame", frameOf(0.1)));
    expect(meter()).toBe(67);
    await act(async () => transport.emit("microphone-frame", frameOf(0)));
    expect(meter()).toBe(0);

    view.unmount();
    expect(transport.argsOf("stop_microphone_capture")).toHaveLength(1);
  });

  it("tests the chosen microphone and stops when another one is chosen", async () => {
    localStorage.setItem(
      "selected_audio_devices",
      JSON.stringify({ input: { id: HEADSET.id, name: HEADSET.name }, output: { id: "", name: "" } }),
    );
    const { transport, port } = nativeSide();
    await mount(port);
    fireEvent.click(screen.getByTestId("microphone-test"));
    await settle();
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: HEADSET.id, frames: true }]);

    choose("input-device", "");
    await settle();
    expect(transport.argsOf("stop_microphone_capture")).toHaveLength(1);
    expect(screen.getByTestId("microphone-test").textContent).toBe("Test");
    await act(async () => transport.emit("microphone-frame", frameOf(0.5)));
    expect(meter()).toBe(0);
  });

  it.each([
    ["a refused microphone", "Failed to access the microphone: Permission denied", "No microphone access"],
    ["a failed start", "Failed to start the microphone: busy", "The test failed"],
  ])("tells %s", async (_, refusal, text) => {
    const { port } = nativeSide({
      start_microphone_capture: () => {
        throw refusal;
      },
    });
    await mount(port);
    fireEvent.click(screen.getByTestId("microphone-test"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByTestId("microphone-test").textContent).toBe("Test");
  });

  it("tells a capture that ended by itself", async () => {
    const { transport, port } = nativeSide();
    await mount(port);
    fireEvent.click(screen.getByTestId("microphone-test"));
    await settle();
    await act(async () =>
      transport.emit("microphone-capture-error", { message: "The microphone stopped delivering audio" }),
    );
    expect(screen.getByRole("alert").textContent).toBe("The test failed");
  });

  it("is not offered while a call listens to the microphone", async () => {
    localStorage.setItem("quillora.candidate_context.enabled", "true");
    localStorage.setItem("quillora.candidate_context.status", JSON.stringify({ status: "active", at: Date.now() }));
    await mount(nativeSide().port);
    expect(screen.getByTestId<HTMLButtonElement>("microphone-test").disabled).toBe(true);
    expect(screen.getByTestId("candidate-status").textContent).toBe("Listening to the microphone");
  });
});

describe("the answer-context microphone", () => {
  it("is stored when switched, and its status follows", async () => {
    await mount(nativeSide().port);
    expect(switchOf("candidate-context").checked).toBe(false);
    expect(screen.getByTestId("candidate-status").textContent).toBe("Off");

    fireEvent.click(switchOf("candidate-context"));
    expect(localStorage.getItem("quillora.candidate_context.enabled")).toBe("true");
    expect(switchOf("candidate-context").checked).toBe(true);
    expect(screen.getByTestId("candidate-status").textContent).toBe("Idle");

    fireEvent.click(switchOf("candidate-context"));
    expect(localStorage.getItem("quillora.candidate_context.enabled")).toBe("false");
  });
});

describe("capture protection", () => {
  it("shows the native state and follows changes made elsewhere", async () => {
    const { transport, port } = nativeSide();
    await mount(port);
    expect(switchOf("content-protection").checked).toBe(true);
    await act(async () => transport.emit("content-protection-changed", "garbled"));
    expect(switchOf("content-protection").checked).toBe(true);

    await act(async () => transport.emit("content-protection-changed", { enabled: false }));
    expect(switchOf("content-protection").checked).toBe(false);

    fireEvent.click(switchOf("content-protection"));
    await settle();
    expect(transport.argsOf("set_content_protected")).toEqual([{ enabled: true }]);
    expect(switchOf("content-protection").checked).toBe(true);
  });

  it("stays as it was when the native side refuses the switch", async () => {
    const { port } = nativeSide({
      set_content_protected: () => {
        throw "tray sync failed";
      },
    });
    await mount(port);
    fireEvent.click(switchOf("content-protection"));
    await settle();
    expect(switchOf("content-protection").checked).toBe(true);
    expect(logged).toHaveBeenCalledWith("Failed to set content protection:", "tray sync failed");
  });

  it("waits for the native answer before it can be switched", async () => {
    const { port } = nativeSide({ get_content_protected: () => new Promise<boolean>(() => {}) });
    await mount(port);
    expect(switchOf("content-protection").disabled).toBe(true);
  });
});

const selftest = (status: string, reason: string | null = null) => ({
  status,
  reason,
  os_version: "Debian GNU/Linux 12",
  method: "screencapture",
  checked_at: "1767225600",
});
const storedSelftest = () => JSON.parse(localStorage.getItem("quillora.stealth_selftest") ?? "null");

describe("the protection self-test", () => {
  it.each([
    ["hidden", selftest("hidden"), "The panel is hidden in the screenshot"],
    ["captured", selftest("captured"), "The panel showed up in the screenshot"],
    ["unsupported", selftest("inconclusive", "unsupported"), "The test isn't available on this system"],
    [
      "control not visible",
      selftest("inconclusive", "control_not_visible"),
      "The panel wasn't visible during the test — show the panel and test again",
    ],
    [
      "capture failed",
      selftest("inconclusive", "capture_failed"),
      "The screenshot couldn't be taken — test again; if it keeps failing, this desktop doesn't let apps take screenshots",
    ],
  ])("shows and stores the result: %s", async (_, result, text) => {
    const { port } = nativeSide({ run_stealth_selftest: () => result });
    await mount(port);
    expect(screen.queryByTestId("selftest-result")).toBeNull();
    fireEvent.click(screen.getByTestId("selftest-run"));
    expect(screen.getByTestId("selftest-run").textContent).toBe("Testing…");
    await settle();
    expect(screen.getByTestId("selftest-result").textContent).toBe(text);
    expect(storedSelftest()).toEqual(result);
    expect(screen.queryByTestId("selftest-permission")).toBeNull();
  });

  it("offers the screen recording settings when access is missing", async () => {
    const { transport, port } = nativeSide({
      run_stealth_selftest: () => selftest("inconclusive", "no_permission"),
      open_screen_recording_settings: () => null,
    });
    await mount(port);
    fireEvent.click(screen.getByTestId("selftest-run"));
    await settle();
    expect(screen.getByTestId("selftest-result").textContent).toBe("No screen recording access");
    fireEvent.click(screen.getByTestId("selftest-permission"));
    expect(transport.argsOf("open_screen_recording_settings")).toHaveLength(1);
  });

  it("shows the last result at once, and keeps it stored when a new test fails", async () => {
    localStorage.setItem("quillora.stealth_selftest", JSON.stringify(selftest("captured")));
    const { port } = nativeSide({
      run_stealth_selftest: () => {
        throw "main window not found";
      },
    });
    await mount(port);
    expect(screen.getByTestId("selftest-result").textContent).toBe("The panel showed up in the screenshot");

    fireEvent.click(screen.getByTestId("selftest-run"));
    await settle();
    expect(screen.getByTestId("selftest-result").textContent).toBe("The test failed");
    expect(storedSelftest()).toEqual(selftest("captured"));
    expect(logged).toHaveBeenCalledWith("Protection self-test failed:", "main window not found");
  });
});
