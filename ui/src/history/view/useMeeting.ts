// Loads the meeting a view shows, from the store it was opened from first;
// a load that finishes after another started, or after the account changed,
// is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAccount } from "../../account";
import { openHistoryDatabase } from "../db/database";
import { getConversation } from "../db/conversations";
import { getSession } from "../meetings/sessionsApi";
import { loadMeeting, type Meeting, meetingFromDetail, meetingFromLocal, type MeetingOrigin } from "./meeting";
import { BackendHttpError } from "../../service";

export type MeetingLoad = { state: "loading" } | { state: "missing" } | { state: "loaded"; meeting: Meeting };

async function localMeeting(id: string): Promise<Meeting | null> {
  const conversation = await getConversation(await openHistoryDatabase(), id);
  return conversation ? meetingFromLocal(conversation) : null;
}

export function useMeeting(id: string, openedFrom: MeetingOrigin) {
  const { call, account } = useAccount();
  const accountId = account?.id ?? null;
  const [load, setLoad] = useState<MeetingLoad>({ state: "loading" });
  const requests = useRef(0);
  const currentAccount = useRef(accountId);
  useEffect(() => {
    currentAccount.current = accountId;
  }, [accountId]);

  const reload = useCallback(async () => {
    const mine = ++requests.current;
    const startedFor = accountId;
    const server = call
      ? async (sessionId: string) => {
          try {
            return meetingFromDetail(await getSession(call, sessionId));
          } catch (error) {
            if (error instanceof BackendHttpError && error.status === 404) return null;
            throw error;
          }
        }
      : null;
    const meeting = await loadMeeting(id, openedFrom, { server, local: localMeeting });
    if (mine !== requests.current || startedFor !== currentAccount.current) return;
    setLoad(meeting ? { state: "loaded", meeting } : { state: "missing" });
  }, [id, openedFrom, call, accountId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  return { load, reload };
}
