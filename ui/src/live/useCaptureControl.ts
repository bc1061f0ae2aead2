// Capture control for a window's lifetime: one controller, its state as React
// state, the capture shortcuts and events wired to it, and the capture stopped
// when the window's panel goes away.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { CaptureController, type CaptureState } from "./captureControl";

export type CaptureInputs = {
  /** The selected output device's id ("" or "default" for the default output). */
  outputDeviceId: string;
  /** The live transcription of this capture can no longer recover. */
  streamDead: boolean;
};

export function useCaptureControl(
  port: NativePort,
  inputs: CaptureInputs,
): { state: CaptureState; controller: CaptureController } {
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  const [controller] = useState(
    () =>
      new CaptureController({
        port,
        outputDeviceId: () => latest.current.outputDeviceId,
        isStreamDead: () => latest.current.streamDead,
      }),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  useNativeEvent(port, "toggle-system-audio", () => void controller.toggle());
  useNativeEvent(port, "toggle-system-audio-pause", () => void controller.togglePauseShortcut());
  useNativeEvent(port, "capture-device-changed", ({ sampleRate }) => controller.deviceChanged(sampleRate));
  useNativeEvent(port, "system-audio-capture-started", () => controller.captureStarted());
  useNativeEvent(port, "system-audio-capture-error", ({ reason, message }) => {
    if (reason !== "timeout") controller.lateStartFailed(message);
  });

  useEffect(
    () => () => {
      const { capturing, starting } = controller.getState();
      if (capturing || starting) void controller.stopCapture();
    },
    [controller],
  );

  return { state, controller };
}
