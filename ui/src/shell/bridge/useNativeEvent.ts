import { useEffect, useRef } from "react";
import type { EventHandler, Unlisten } from "./bridge";

export type EventSource = { listen: <T>(event: string, handler: EventHandler<T>) => Promise<Unlisten> };

/** Listens to an event for the component's lifetime, also when subscribing finishes after it ended. */
export function useNativeEvent<T>(source: EventSource, event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let unlisten: Unlisten | undefined;
    let ended = false;
    void source.listen<T>(event, ({ payload }) => latest.current(payload)).then((stop) => (ended ? stop() : (unlisten = stop)));
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [source, event]);
}
