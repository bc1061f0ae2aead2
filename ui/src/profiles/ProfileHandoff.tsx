// Profiles sent over from the web site by a "quillora://profiles?id=…" link:
// the native side queues their ids; the dashboard takes the oldest, confirms
// it and opens the profile once the account is known.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useAccount } from "../account";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { isUuid } from "../shell/uuid";

/** The profile id a handed-off link names, lower-cased; null when it is not one. */
export function handedOffProfileId(id: unknown): string | null {
  return isUuid(id) ? id.toLowerCase() : null;
}

export function ProfileHandoffProvider({ port, children }: { port: NativePort; children: ReactNode }) {
  const navigate = useNavigate();
  const { initializing } = useAccount();
  const [waiting, setWaiting] = useState<string | null>(null);
  // One take at a time; a request that arrives meanwhile runs right after it.
  const runs = useRef({ running: false, again: false });

  const takeOne = useCallback(async () => {
    try {
      const queued = await port.invoke("take_profile_handoff");
      if (typeof queued !== "string") return;
      // Confirmed even when unusable: otherwise it would block the queue for good.
      await port.invoke("acknowledge_profile_handoff", { id: queued });
      const id = handedOffProfileId(queued);
      if (id) setWaiting(id);
    } catch (error) {
      console.warn("Failed to take the profile hand-off:", error);
    }
  }, [port]);

  const take = useCallback(async () => {
    const state = runs.current;
    if (state.running) {
      state.again = true;
      return;
    }
    state.running = true;
    do {
      state.again = false;
      await takeOne();
    } while (state.again);
    state.running = false;
  }, [takeOne]);

  useEffect(() => void take(), [take]);
  useNativeEvent(port, "profile-handoff", () => void take());

  useEffect(() => {
    if (!waiting || initializing) return;
    setWaiting(null);
    void navigate(`/profiles?id=${waiting}`);
  }, [waiting, initializing, navigate]);

  return <>{children}</>;
}
