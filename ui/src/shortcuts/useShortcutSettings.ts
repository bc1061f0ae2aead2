// The shortcut set of the settings page: changed, stored, handed to the native side, and what it really holds.
import { useCallback, useEffect, useState } from "react";
import type { NativePort } from "../shell/bridge";
import { defaultBindings, loadShortcuts, type ShortcutBinding, storeShortcuts } from "./bindings";

type Bindings = Record<string, ShortcutBinding>;

/** The localisation key of the last change that the native side refused, if any. */
export type ApplyFailure = "settings.shortcuts.applyFailed" | "settings.shortcuts.resetFailed";

// get_registered_shortcuts answers action id → hotkey text; anything else in it is ignored.
function registeredOf(answer: unknown): Record<string, string> {
  if (!answer || typeof answer !== "object") return {};
  return Object.fromEntries(
    Object.entries(answer).filter((entry): entry is [string, string] => typeof entry[1] === "string"),
  );
}

export function useShortcutSettings(port: NativePort) {
  const [bindings, setBindings] = useState(loadShortcuts);
  // null until the native side has answered (or when it could not).
  const [registered, setRegistered] = useState<Record<string, string> | null>(null);
  const [failure, setFailure] = useState<ApplyFailure | null>(null);

  const refreshRegistered = useCallback(
    () =>
      port
        .invoke("get_registered_shortcuts")
        .then((answer) => setRegistered(registeredOf(answer)))
        .catch((error) => {
          console.error("Failed to read registered shortcuts:", error);
          setRegistered(null);
        }),
    [port],
  );

  useEffect(() => {
    void refreshRegistered();
  }, [refreshRegistered]);

  // The choice is kept even when registration fails: the rows then show what did not take.
  const apply = async (next: Bindings, failureKey: ApplyFailure) => {
    setBindings(next);
    storeShortcuts(next);
    setFailure(null);
    try {
      await port.invoke("update_shortcuts", { config: { bindings: next } });
    } catch (error) {
      console.error("Failed to register shortcuts:", error);
      setFailure(failureKey);
    }
    await refreshRegistered();
  };

  const change = (action: string, patch: Partial<Pick<ShortcutBinding, "key" | "enabled">>) =>
    apply({ ...bindings, [action]: { ...bindings[action], ...patch } }, "settings.shortcuts.applyFailed");

  return {
    bindings,
    registered,
    failure,
    setKey: (action: string, key: string) => change(action, { key }),
    setEnabled: (action: string, enabled: boolean) => change(action, { enabled }),
    reset: () => apply(defaultBindings(), "settings.shortcuts.resetFailed"),
  };
}
