// Live transcription for a component's lifetime: one LiveSession, its state as
// React state, the options read fresh on every use, the account watched, and
// the call stopped when the component goes away.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { ServiceClient, TokenRefresher } from "../service";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { type ConversationMode, type LiveCallbacks, LiveSession, type LiveSource, type LiveState } from "./liveSession";

export type LiveTranscriptionOptions = LiveCallbacks & {
  port: NativePort;
  client: ServiceClient;
  refresher: TokenRefresher;
  translate: (key: string) => string;
  source: LiveSource;
  mode: ConversationMode;
  paused: boolean;
};

export type LiveTranscription = LiveState & {
  start: () => Promise<void>;
  stop: () => Promise<void>;
  prepareSessionEnd: () => ReturnType<LiveSession["prepareSessionEnd"]>;
  waitForCandidateContext: () => Promise<void>;
};

export function useLiveTranscription(options: LiveTranscriptionOptions): LiveTranscription {
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });
  const [session] = useState(
    () =>
      new LiveSession({
        port: options.port,
        client: options.client,
        refresher: options.refresher,
        translate: (key) => latest.current.translate(key),
        source: () => latest.current.source,
        mode: () => latest.current.mode,
        paused: () => latest.current.paused,
        callbacks: () => latest.current,
      }),
  );
  const state = useSyncExternalStore(session.subscribe, session.getState);

  useEffect(() => session.pauseChanged(), [session, options.paused]);
  useEffect(() => session.modeChanged(), [session, options.mode]);
  useNativeEvent(options.port, "license-changed", () => void session.licenseChanged());
  useEffect(() => () => void session.stop(), [session]);

  const operations = useMemo(
    () => ({
      start: () => session.start(),
      stop: () => session.stop(),
      prepareSessionEnd: () => session.prepareSessionEnd(),
      waitForCandidateContext: () => session.waitForCandidateContext(),
    }),
    [session],
  );
  return { ...state, ...operations };
}
