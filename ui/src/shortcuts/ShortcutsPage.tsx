// The shortcut settings: every action with its combination, a switch and a recorder for each,
// clashes and refused registrations shown on their rows, and the defaults one click away.
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import type { NativePort } from "../shell/bridge";
import "../shell/theme/controls.css";
import { actionText, conflictText } from "./actionText";
import { formatShortcut, type ShortcutBinding } from "./bindings";
import { conflictsOf } from "./rules";
import { ShortcutRecorder } from "./ShortcutRecorder";
import "./shortcuts.css";
import { useShortcutSettings } from "./useShortcutSettings";

// Registered under the same key (the native side keeps the text it was given).
function isRegistered(binding: ShortcutBinding, registered: Record<string, string>): boolean {
  return registered[binding.action]?.toLowerCase() === binding.key.toLowerCase();
}

export function ShortcutsPage({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { bindings, registered, failure, setKey, setEnabled, reset } = useShortcutSettings(port);
  const [recording, setRecording] = useState<string | null>(null);
  const stopRecording = useCallback(() => setRecording(null), []);
  const conflicts = conflictsOf(bindings);

  return (
    <section className="dashboard-page" data-testid="shortcuts-page">
      <h2>{t("settings.shortcuts.page.title")}</h2>
      <p className="dashboard-note">{t("settings.shortcuts.page.description")}</p>
      <div className="shortcut-heading">
        <h3>{t("settings.shortcuts.groupTitle")}</h3>
        <button
          type="button"
          className="shortcut-secondary"
          title={t("settings.shortcuts.resetTitle")}
          onClick={() => {
            setRecording(null);
            void reset();
          }}
        >
          {t("settings.shortcuts.reset")}
        </button>
      </div>
      {failure && (
        <p className="shortcut-error" role="alert">
          {t(failure)}
        </p>
      )}
      <ul className="shortcut-list">
        {Object.values(bindings).map((binding) => {
          const { action, key, enabled } = binding;
          const text = actionText(action);
          const clashes = enabled ? conflicts[action] : undefined;
          // Whether the native side holds the combination; unknown for a switched-off action.
          const held = enabled && registered !== null ? isRegistered(binding, registered) : undefined;
          const notTaken = held === false && key !== "";
          return (
            <li
              key={action}
              className="shortcut-row"
              data-testid={`shortcut-${action}`}
              data-registered={held === undefined ? undefined : String(held)}
            >
              <div className="shortcut-row-main">
                <div className="shortcut-label">
                  <span>{t(text.name)}</span>
                  <span className="dashboard-note">{t(text.description)}</span>
                </div>
                <kbd className={enabled ? "shortcut-key" : "shortcut-key off"}>{formatShortcut(key)}</kbd>
                <button type="button" className="shortcut-secondary" onClick={() => setRecording(action)}>
                  {t("settings.shortcuts.change")}
                </button>
                <input
                  type="checkbox"
                  role="switch"
                  aria-label={t(text.name)}
                  checked={enabled}
                  onChange={(event) => void setEnabled(action, event.target.checked)}
                />
              </div>
              {clashes && <span className="shortcut-error">{conflictText(t, clashes)}</span>}
              {notTaken && <span className="shortcut-error">{t("settings.shortcuts.applyFailed")}</span>}
              {recording === action && (
                <ShortcutRecorder
                  port={port}
                  action={action}
                  bindings={bindings}
                  onCancel={stopRecording}
                  onSave={(newKey) => {
                    setRecording(null);
                    void setKey(action, newKey);
                  }}
                />
              )}
            </li>
          );
        })}
      </ul>
      <p className="dashboard-note">{t("settings.shortcuts.footer")}</p>
    </section>
  );
}
