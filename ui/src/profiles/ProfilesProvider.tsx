// The profiles store of the signed-in access key for the window's pages, and
// the hooks over it.
import { createContext, type ReactNode, useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useAccount } from "../account";
import type { ConversationMode } from "../live";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { activeProfile, ProfilesStore, type ProfilesState } from "./profilesStore";

/** How often the overlay asks again which profile is active. */
export const ACTIVE_PROFILE_RELOAD_MS = 60_000;

const ProfilesContext = createContext<ProfilesStore | null>(null);

/** `onModeChanged` is told the conversation mode of each profile made active. */
export function ProfilesProvider({
  onModeChanged,
  children,
}: {
  onModeChanged?: (mode: ConversationMode) => void;
  children: ReactNode;
}) {
  const { accessKey, call } = useAccount();
  const modeHandler = useRef(onModeChanged);
  useEffect(() => {
    modeHandler.current = onModeChanged;
  }, [onModeChanged]);

  // One store per access key. The call is taken when the key arrives: later
  // calls for the same key differ only in identity.
  const storeFor = (key: string | null) => ({
    key,
    store: new ProfilesStore({ call, onModeChanged: (mode) => modeHandler.current?.(mode) }),
  });
  const [held, setHeld] = useState(() => storeFor(accessKey));
  let current = held;
  if (held.key !== accessKey) {
    current = storeFor(accessKey);
    setHeld(current);
  }
  const { store } = current;
  useEffect(() => store.start(), [store]);

  return <ProfilesContext.Provider value={store}>{children}</ProfilesContext.Provider>;
}

function useProfilesStore(): ProfilesStore {
  const store = useContext(ProfilesContext);
  if (!store) throw new Error("useProfiles outside ProfilesProvider");
  return store;
}

/** The profiles of the signed-in account (loaded on first use) and the store that changes them. */
export function useProfiles(): ProfilesState & { store: ProfilesStore } {
  const store = useProfilesStore();
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => void store.load(), [store]);
  return { ...state, store };
}

/** Tells the overlay whenever the active profile changes here, so that it shows the new one at once. */
export function ActiveProfileAnnouncer({ port }: { port: NativePort }) {
  const active = activeProfile(useProfiles());
  const shown = active ? `${active.id} ${active.name}` : "";
  useEffect(() => {
    port.emitTo("main", "profiles-changed", null).catch(() => undefined);
  }, [port, shown]);
  return null;
}

/**
 * The active profile's name for the overlay, asked again every minute, on focus and when the
 * dashboard announces a change, while signed in.
 */
export function useActiveProfileName(port: NativePort): string | null {
  const signedIn = useAccount().call !== null;
  const profiles = useProfiles();
  const { store } = profiles;
  useNativeEvent(port, "profiles-changed", () => {
    if (signedIn) void store.reload();
  });
  useEffect(() => {
    if (!signedIn) return;
    const reload = () => void store.reload();
    const timer = setInterval(reload, ACTIVE_PROFILE_RELOAD_MS);
    window.addEventListener("focus", reload);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", reload);
    };
  }, [store, signedIn]);
  return signedIn ? (activeProfile(profiles)?.name ?? null) : null;
}
