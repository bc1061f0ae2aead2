// The audio page's state: device lists, the microphone test, the answer-context
// microphone's status, capture protection and its self-test.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type CandidateStatus, type MicrophoneChoice, readCandidateStatus } from "../live";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { IDLE_TEST, MicrophoneTest, type MicrophoneTestState } from "./microphoneTest";
import { parseSelftest, readStoredSelftest, type SelftestResult, storeSelftest } from "./stealthSelftest";

export type AudioDevice = { id: string; name: string; is_default: boolean };
export type DeviceListCommand = "get_input_devices" | "get_output_devices";

/** The devices of one kind; null while they are being listed, empty when listing failed. */
export function useDeviceList(port: NativePort, command: DeviceListCommand) {
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const latest = useRef(0);
  const refresh = useCallback(async () => {
    const mine = ++latest.current;
    setDevices(null);
    let listed: AudioDevice[] = [];
    try {
      listed = await port.invoke(command);
    } catch (error) {
      console.error("Failed to list audio devices:", error);
    }
    if (mine === latest.current) setDevices(listed);
  }, [port, command]);
  useEffect(() => void refresh(), [refresh]);
  return { devices, refresh };
}

/** The test of the chosen microphone; it stops when the choice changes or the page is left. */
export function useMicrophoneTest(port: NativePort, microphone: MicrophoneChoice) {
  const [state, setState] = useState<MicrophoneTestState>(IDLE_TEST);
  const test = useMemo(() => new MicrophoneTest(port, setState), [port]);
  const { id, name } = microphone;
  useEffect(() => () => void test.stop(), [test, id, name]);
  return {
    ...state,
    start: () => void test.start({ id, name }),
    stop: () => void test.stop(),
  };
}

const STATUS_READ_MS = 1000;

/** The answer-context microphone's status as the overlay last reported it, re-read every second. */
export function useCandidateStatus(enabled: boolean): CandidateStatus {
  const [status, setStatus] = useState(readCandidateStatus);
  useEffect(() => {
    setStatus(readCandidateStatus());
    const timer = setInterval(() => setStatus(readCandidateStatus()), STATUS_READ_MS);
    return () => clearInterval(timer);
  }, [enabled]);
  return status;
}

/** Whether the overlay is hidden from screen capture; null until the native side answered. */
export function useContentProtection(port: NativePort) {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  useEffect(() => {
    port
      .invoke("get_content_protected")
      // A change reported meanwhile is newer than this answer.
      .then((current) => setEnabled((known) => known ?? current))
      .catch((error) => console.error("Failed to read content protection:", error));
  }, [port]);
  // The tray, the shortcut and the self-test switch it too.
  useNativeEvent(port, "content-protection-changed", (payload) => {
    if (typeof payload?.enabled === "boolean") setEnabled(payload.enabled);
  });
  const change = async (next: boolean) => {
    try {
      await port.invoke("set_content_protected", { enabled: next });
      setEnabled(next);
    } catch (error) {
      console.error("Failed to set content protection:", error);
    }
  };
  return { enabled, change };
}

/** The last self-test result, and running a new one (its result is stored). */
export function useStealthSelftest(port: NativePort) {
  const [result, setResult] = useState<SelftestResult | null>(readStoredSelftest);
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const run = async () => {
    setRunning(true);
    setFailed(false);
    try {
      const answer = parseSelftest(await port.invoke("run_stealth_selftest"));
      if (!answer) throw new Error("The self-test gave no result");
      storeSelftest(answer);
      setResult(answer);
    } catch (error) {
      console.error("Protection self-test failed:", error);
      setFailed(true);
    } finally {
      setRunning(false);
    }
  };
  const openPermissionSettings = () =>
    void port
      .invoke("open_screen_recording_settings")
      .catch((error) => console.error("Failed to open screen recording settings:", error));
  return { result, running, failed, run, openPermissionSettings };
}
