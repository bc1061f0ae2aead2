import { useEffect, useState } from "react";
import { listen } from "../shell/bridge";

/** Whether the stealth self-test asks for its test pattern over the panel right now. */
export function useSelftestPattern(): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let cancelled = false;
    void listen<{ on?: unknown } | null>("stealth-selftest-pattern", ({ payload }) => {
      setShown(payload?.on === true);
    }).then((stop) => {
      if (cancelled) stop();
      else unlisten = stop;
    });
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, []);
  return shown;
}
