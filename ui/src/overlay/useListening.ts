// The overlay's call: the capture (panel button and shortcuts) and the copilot
// that runs whenever the capture does. Ending the capture ends the service
// session too (see CallLifecycle).
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useCopilot } from "../hints";
import { useCaptureControl } from "../live";
import { useConversationMode } from "../presets";
import type { ServiceClient } from "../service";
import { useSettings } from "../settings";
import type { NativePort } from "../shell/bridge";
import { type CallParts, CallLifecycle } from "./callLifecycle";

export function useListening(port: NativePort, client: ServiceClient) {
  const { selectedAudioDevices } = useSettings();
  const [streamDead, setStreamDead] = useState(false);
  const capture = useCaptureControl(port, { outputDeviceId: selectedAudioDevices.output.id, streamDead });
  const mode = useConversationMode();
  const parts = useRef<CallParts | null>(null);
  const [lifecycle] = useState(() => new CallLifecycle(() => parts.current!));
  const copilot = useCopilot({
    port,
    client,
    source: "system",
    mode,
    paused: capture.state.paused,
    onSessionInvalidated: () => lifecycle.sessionInvalidated(),
  });
  // A capture start error counts too: capture control adds it itself.
  const dead =
    copilot.stalled ||
    copilot.noAudioFrames ||
    copilot.streamFailed ||
    copilot.failureReason === "update_required" ||
    copilot.failureReason === "stt_unavailable";
  useEffect(() => setStreamDead(dead), [dead]);

  const { start, stop, prepareSessionEnd } = copilot;
  const { controller } = capture;
  useEffect(() => {
    parts.current = { start, stop, prepareSessionEnd, stopCapture: () => controller.stopCapture() };
  });
  const { capturing } = capture.state;
  useEffect(() => void lifecycle.captureChanged(capturing), [lifecycle, capturing]);
  const endFailed = useSyncExternalStore(lifecycle.subscribe, lifecycle.getEndFailed);

  return { capture, copilot, endFailed };
}
