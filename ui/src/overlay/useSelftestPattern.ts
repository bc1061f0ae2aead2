import { useState } from "react";
import { type NativePort, useNativeEvent } from "../shell/bridge";

/** Whether the stealth self-test asks for its test pattern over the panel right now. */
export function useSelftestPattern(port: NativePort): boolean {
  const [shown, setShown] = useState(false);
  useNativeEvent(port, "stealth-selftest-pattern", (payload) => setShown(payload.on === true));
  return shown;
}
