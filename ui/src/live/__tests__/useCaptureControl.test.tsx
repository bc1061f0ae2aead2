import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { useCaptureControl } from "../useCaptureControl";

afterEach(cleanup);

function mount(outputDeviceId = "bluez_output.headset") {
  const { transport, port } = fakeNative({
    check_system_audio_access: () => true,
    stop_system_audio_capture: () => null,
    start_system_audio_capture: () => null,
  });
  const hook = renderHook((inputs) => useCaptureControl(port, inputs), {
    initialProps: { outputDeviceId, streamDead: false },
  });
  // The native calls an event sets off answer in microtasks: one timer turn lets them all settle.
  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const emit = async (event: Parameters<typeof transport.emit>[0], payload: unknown = {}) => {
    act(() => transport.emit(event, payload));
    await settle();
  };
  return { transport, hook, emit, settle };
}

describe("capture control in a window", () => {
  it("follows the shortcuts and the capture events", async () => {
    const { transport, hook, emit, settle } = mount();
    await settle();

    await emit("toggle-system-audio");
    expect(hook.result.current.state.capturing).toBe(true);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([{ deviceId: "bluez_output.headset" }]);

    await emit("toggle-system-audio-pause");
    expect(hook.result.current.state.paused).toBe(true);

    await emit("capture-device-changed", { sampleRate: 48000 });
    expect(hook.result.current.state.deviceChange?.sampleRate).toBe(48000);

    hook.rerender({ outputDeviceId: "bluez_output.headset", streamDead: true });
    await emit("toggle-system-audio");
    expect(hook.result.current.state).toMatchObject({ capturing: true, paused: false });
    expect(transport.argsOf("start_system_audio_capture")).toHaveLength(2);
  });

  it("stops the capture when the window's panel goes away", async () => {
    const { transport, hook, emit, settle } = mount();
    await settle();
    await emit("toggle-system-audio");
    const stopsBefore = transport.argsOf("stop_system_audio_capture").length;
    hook.unmount();
    expect(transport.argsOf("stop_system_audio_capture")).toHaveLength(stopsBefore + 1);
  });
});
