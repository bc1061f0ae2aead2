// The meeting watch noticed a call in another program: the panel invites the
// user to listen for half a minute, unless they already do.
import { useEffect, useState } from "react";
import { type NativePort, useNativeEvent } from "../shell/bridge";

export const MEETING_INVITE_MS = 30_000;

export function useMeetingDetected(port: NativePort, capturing: boolean): boolean {
  const [noticedAt, setNoticedAt] = useState<number | null>(null);
  useNativeEvent(port, "meeting-detected", () => setNoticedAt(Date.now()));
  useEffect(() => {
    if (noticedAt === null) return;
    const timer = setTimeout(() => setNoticedAt(null), MEETING_INVITE_MS);
    return () => clearTimeout(timer);
  }, [noticedAt]);
  return noticedAt !== null && !capturing;
}
