// Profiles sent over from the web site by a "quillora://profiles?id=…" link:
// the native side queues their ids; the dashboard takes the oldest, confirms
// it, fetches the profile once the account is known and opens it, asking the
// page's leave guard first.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { useAccount } from "../account";
import { BackendHttpError } from "../service";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { LeaveGuardProvider, useLeaveGuardState } from "./LeaveGuard";
import { getProfile } from "./profilesApi";
import "./profiles.css";

export const PROFILE_LINK_PREFIX = "quillora://profiles?id=";
const PROFILE_LINK = /^quillora:\/\/profiles\?id=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i;

/** The profile id a handed-off id names when it makes a valid profile link, lower-cased; null otherwise. */
export function handedOffProfileId(id: unknown): string | null {
  if (typeof id !== "string") return null;
  return PROFILE_LINK.exec(PROFILE_LINK_PREFIX + id)?.[1].toLowerCase() ?? null;
}

/** A hand-off on its way: waiting for the account, being fetched, or held by unsaved edits. */
type Handoff = { id: string; phase: "waiting" | "fetching" | "held" };

function HandoffRunner({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname, search } = useLocation();
  const { initializing, call } = useAccount();
  const { dirty, requestLeave } = useLeaveGuardState();
  const [handoff, setHandoffState] = useState<Handoff | null>(null);
  // The hand-off in force, known at once: a fetch can answer before React renders the state it set.
  const latest = useRef<Handoff | null>(null);
  const setHandoff = useCallback((next: Handoff | null) => {
    latest.current = next;
    setHandoffState(next);
  }, []);
  const [notice, setNotice] = useState<string | null>(null);
  // One take at a time; a request that arrives meanwhile runs right after it.
  const runs = useRef({ running: false, again: false });

  const takeOne = useCallback(async () => {
    try {
      const queued = await port.invoke("take_profile_handoff");
      if (typeof queued !== "string") return;
      // Confirmed even when unusable: otherwise it would block the queue for good.
      await port.invoke("acknowledge_profile_handoff", { id: queued });
      const id = handedOffProfileId(queued);
      if (!id) return;
      setHandoff({ id, phase: "waiting" });
      setNotice("profiles.editor.handoffOpening");
    } catch (error) {
      console.warn("Failed to take the profile hand-off:", error);
    }
  }, [port, setHandoff]);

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

  const open = useCallback(
    (id: string) =>
      requestLeave(
        () => {
          setHandoff(null);
          setNotice(null);
          void navigate(`/profiles?id=${id}`);
        },
        () => {
          setHandoff({ id, phase: "held" });
          setNotice("profiles.editor.handoffPending");
        },
      ),
    [requestLeave, navigate, setHandoff],
  );

  useEffect(() => {
    if (handoff?.phase !== "waiting" || initializing) return;
    const { id } = handoff;
    if (!call) {
      open(id); // signed out, the page itself asks for a sign-in
      return;
    }
    const fetching: Handoff = { id, phase: "fetching" };
    setHandoff(fetching);
    // A fetch answered after a newer hand-off arrived is dropped.
    getProfile(call, id).then(
      () => {
        if (latest.current === fetching) open(id);
      },
      (error: unknown) => {
        if (latest.current !== fetching) return;
        setHandoff(null);
        const missing = error instanceof BackendHttpError && error.status === 404;
        setNotice(missing ? "profiles.errors.notFound" : "profiles.errors.failed");
      },
    );
  }, [handoff, initializing, call, open, setHandoff]);

  // Held by unsaved edits: opened once they are saved or dropped.
  useEffect(() => {
    if (handoff?.phase === "held" && !dirty) open(handoff.id);
  }, [handoff, dirty, open]);

  // A failure note stays until the user goes elsewhere.
  const place = pathname + search;
  const [noticePlace, setNoticePlace] = useState(place);
  if (noticePlace !== place) {
    setNoticePlace(place);
    if (!handoff) setNotice(null);
  }

  return notice ? (
    <p className="profiles-handoff-notice" role="status" data-testid="profile-handoff-notice">
      {t(notice)}
    </p>
  ) : null;
}

export function ProfileHandoffProvider({ port, children }: { port: NativePort; children: ReactNode }) {
  return (
    <LeaveGuardProvider>
      {children}
      <HandoffRunner port={port} />
    </LeaveGuardProvider>
  );
}
