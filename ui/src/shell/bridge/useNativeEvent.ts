import { useEffect, useRef } from "react";
import type { NativePort, Unlisten } from "./bridge";

/** Listens to an event for the component's lifetime, also when subscribing finishes after it ended. */
export function useNativeEvent<T>(port: NativePort, event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let unlisten: Unlisten | undefined;
    let ended = false;
    void port
      .listen<T>(event, ({ payload }) => latest.current(payload))
      .then((stop) => (ended ? stop() : (unlisten = stop)));
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [port, event]);
}
