// The meetings list of the signed-in account, loaded again when the window
// regains focus and when a meeting was deleted or a refresh was asked for.
import { useEffect, useState } from "react";
import { useAccount } from "../../account";
import { listConversations } from "../db/conversations";
import { openHistoryDatabase } from "../db/database";
import { INITIAL_MEETINGS, MeetingsLoader, type MeetingsState } from "./meetingsLoader";

const REFRESH_EVENTS = ["focus", "conversationDeleted", "sessionsRefreshRequested"] as const;

const loadLocalConversations = async () => listConversations(await openHistoryDatabase());

export function useMeetings(): MeetingsState {
  const { account, call } = useAccount();
  const [state, setState] = useState(INITIAL_MEETINGS);
  const [loader] = useState(() => new MeetingsLoader({ loadLocal: loadLocalConversations, onChange: setState }));
  const accountId = account?.id ?? null;
  const signedIn = call !== null;

  useEffect(() => loader.setAccount(accountId, call), [loader, accountId, call]);

  // The service call changes with every key refresh; only signing in or out calls for a new load.
  useEffect(() => {
    void loader.refresh();
  }, [loader, accountId, signedIn]);

  useEffect(() => {
    const refresh = () => void loader.refresh();
    for (const name of REFRESH_EVENTS) window.addEventListener(name, refresh);
    return () => {
      for (const name of REFRESH_EVENTS) window.removeEventListener(name, refresh);
    };
  }, [loader]);

  return state;
}
