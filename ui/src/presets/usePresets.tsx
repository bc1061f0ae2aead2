// One presets store per window, created over this window's history database and handing the
// selected text to the settings store; the store's upkeep runs when the provider mounts.
import {
  createContext,
  type ReactNode,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { openHistoryDatabase } from "../history";
import { useSettings } from "../settings";
import type { NativePort } from "../shell/bridge";
import { PresetsStore, type PresetsState } from "./presetsStore";

const PresetsContext = createContext<PresetsStore | null>(null);

export function PresetsProvider({ port, children }: { port: NativePort; children: ReactNode }) {
  const { setSystemPrompt } = useSettings();
  const latestSetSystemPrompt = useRef(setSystemPrompt);
  useEffect(() => {
    latestSetSystemPrompt.current = setSystemPrompt;
  }, [setSystemPrompt]);
  const [store] = useState(
    () =>
      new PresetsStore({
        database: () => openHistoryDatabase(port),
        setSystemPrompt: (text) => latestSetSystemPrompt.current(text),
      }),
  );
  useEffect(() => {
    void store.load();
  }, [store]);
  return <PresetsContext.Provider value={store}>{children}</PresetsContext.Provider>;
}

export type Presets = PresetsState &
  Pick<PresetsStore, "select" | "selectMode" | "createPrompt" | "updatePrompt" | "deletePrompt" | "refresh">;

export function usePresets(): Presets {
  const store = useContext(PresetsContext);
  if (!store) throw new Error("usePresets outside PresetsProvider");
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(
    () => ({
      ...state,
      select: store.select,
      selectMode: store.selectMode,
      createPrompt: store.createPrompt,
      updatePrompt: store.updatePrompt,
      deletePrompt: store.deletePrompt,
      refresh: store.refresh,
    }),
    [state, store],
  );
}
