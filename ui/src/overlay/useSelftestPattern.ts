import { useState } from "react";
import { listen } from "../shell/bridge";
import { useNativeEvent } from "../shell/bridge/useNativeEvent";

const nativeEvents = { listen };

/** Whether the stealth self-test asks for its test pattern over the panel right now. */
export function useSelftestPattern(): boolean {
  const [shown, setShown] = useState(false);
  useNativeEvent<{ on?: unknown } | null>(nativeEvents, "stealth-selftest-pattern", (payload) => setShown(payload?.on === true));
  return shown;
}
