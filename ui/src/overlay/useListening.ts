// The overlay's call: the capture (panel button and shortcuts) and the live
// transcription that runs whenever the capture does, with the last finals kept
// for the panel. Ending the capture ends the service session too.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import { type ConversationMode, type FinalInfo, useCaptureControl, useLiveTranscription } from "../live";
import type { ServiceClient } from "../service";
import { useSettings } from "../settings";
import type { NativePort } from "../shell/bridge";

const KEPT_FINALS = 3;
// Until presets choose the kind of call, a call is a general conversation.
const DEFAULT_MODE: ConversationMode = "general";

export type HeardLine = { key: string; text: string; lowConfidence: boolean };

export function useListening(port: NativePort, client: ServiceClient) {
  const { t } = useTranslation();
  const { refresher } = useAccount();
  const { selectedAudioDevices } = useSettings();
  const [finals, setFinals] = useState<HeardLine[]>([]);
  // What was said since the last answer was asked for: the question "Answer now" answers.
  const unanswered = useRef<HeardLine[]>([]);
  const onFinal = useCallback((text: string, info: FinalInfo) => {
    const line = { key: info.key, text, lowConfidence: info.lowConfidence === true };
    unanswered.current = [...unanswered.current, line];
    setFinals((kept) => [...kept, line].slice(-KEPT_FINALS));
  }, []);
  const onFinalRevision = useCallback((text: string, key: string, lowConfidence: boolean) => {
    const revise = (lines: HeardLine[]) =>
      lines.map((line) => (line.key === key ? { key, text, lowConfidence } : line));
    unanswered.current = revise(unanswered.current);
    setFinals(revise);
  }, []);
  /** The question to answer now: what was said since the last one, else the last thing said. */
  const takeQuestion = useCallback((): HeardLine[] => {
    const lines = unanswered.current.length ? unanswered.current : finals.slice(-1);
    unanswered.current = [];
    return lines;
  }, [finals]);

  const [streamDead, setStreamDead] = useState(false);
  const capture = useCaptureControl(port, { outputDeviceId: selectedAudioDevices.output.id, streamDead });
  const live = useLiveTranscription({
    port,
    client,
    refresher,
    translate: t,
    source: "system",
    mode: DEFAULT_MODE,
    paused: capture.state.paused,
    onFinal,
    onFinalRevision,
  });
  // A capture start error counts too: capture control adds it itself.
  const dead =
    live.stalled ||
    live.noAudioFrames ||
    live.streamFailed ||
    live.failureReason === "update_required" ||
    live.failureReason === "stt_unavailable";
  useEffect(() => setStreamDead(dead), [dead]);

  const { capturing } = capture.state;
  const { start, stop, prepareSessionEnd } = live;
  useEffect(() => {
    if (capturing) {
      setFinals([]);
      unanswered.current = [];
      void start();
      return;
    }
    const endSession = prepareSessionEnd();
    void stop().then(() => endSession?.().catch((error) => console.warn("Failed to end the session:", error)));
  }, [capturing, start, stop, prepareSessionEnd]);

  return { capture, live, finals, takeQuestion, mode: DEFAULT_MODE };
}
