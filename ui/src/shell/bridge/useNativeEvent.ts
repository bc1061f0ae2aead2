import { useEffect, useRef } from "react";
import type { NativePort, Unlisten } from "./bridge";
import type { EventName, EventPayload } from "./protocol";

/** Listens to an event for the component's lifetime, also when subscribing finishes after it ended. */
export function useNativeEvent<E extends EventName>(
  port: NativePort,
  event: E,
  handler: (payload: EventPayload<E>) => void,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let unlisten: Unlisten | undefined;
    let ended = false;
    void port
      .listen(event, ({ payload }) => latest.current(payload))
      .then((stop) => (ended ? stop() : (unlisten = stop)));
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [port, event]);
}
