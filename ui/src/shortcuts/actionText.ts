// The texts naming an action: "history_prev" reads under "shortcuts.historyPrev".
import type { TFunction } from "i18next";

export function actionText(action: string): { name: string; description: string } {
  const group = action.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
  return { name: `shortcuts.${group}.name`, description: `shortcuts.${group}.description` };
}

/** "This shortcut is already used by: …" with the names of the actions it clashes with. */
export function conflictText(t: TFunction, actions: string[]): string {
  return t("settings.shortcuts.conflict", { label: actions.map((action) => t(actionText(action).name)).join(", ") });
}
