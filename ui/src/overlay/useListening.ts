// The overlay's call: the capture (panel button and shortcuts) and the copilot
// that runs whenever the capture does. Ending the capture ends the service
// session too.
import { useEffect, useState } from "react";
import { useCopilot } from "../hints";
import { useCaptureControl } from "../live";
import { useConversationMode } from "../presets";
import type { ServiceClient } from "../service";
import { useSettings } from "../settings";
import type { NativePort } from "../shell/bridge";

export function useListening(port: NativePort, client: ServiceClient) {
  const { selectedAudioDevices } = useSettings();
  const [streamDead, setStreamDead] = useState(false);
  const capture = useCaptureControl(port, { outputDeviceId: selectedAudioDevices.output.id, streamDead });
  const mode = useConversationMode();
  const copilot = useCopilot({ port, client, source: "system", mode, paused: capture.state.paused });
  // A capture start error counts too: capture control adds it itself.
  const dead =
    copilot.stalled ||
    copilot.noAudioFrames ||
    copilot.streamFailed ||
    copilot.failureReason === "update_required" ||
    copilot.failureReason === "stt_unavailable";
  useEffect(() => setStreamDead(dead), [dead]);

  const { capturing } = capture.state;
  const { start, stop, prepareSessionEnd } = copilot;
  useEffect(() => {
    if (capturing) {
      void start();
      return;
    }
    const endSession = prepareSessionEnd();
    void stop().then(() => endSession?.().catch((error) => console.warn("Failed to end the session:", error)));
  }, [capturing, start, stop, prepareSessionEnd]);

  return { capture, copilot };
}
