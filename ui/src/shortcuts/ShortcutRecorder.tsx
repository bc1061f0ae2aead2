// Records a new combination for one action: the keys pressed, the rule or clash that stands in its way,
// and whether the native hotkey parser takes it; only a combination that passes all three can be saved.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { NativePort } from "../shell/bridge";
import { conflictText } from "./actionText";
import { formatShortcut, type ShortcutBinding } from "./bindings";
import { keyPressOf } from "./keyPress";
import { checkShortcut } from "./rules";

type NativeVerdict = "checking" | "accepted" | "refused" | "failed";

// The native side's answer for the key being shown; an answer for an earlier key is never shown.
function useNativeVerdict(port: NativePort, key: string | null): NativeVerdict | null {
  const [answer, setAnswer] = useState<{ key: string; verdict: NativeVerdict } | null>(null);
  useEffect(() => {
    if (key === null) return;
    let current = true;
    port.invoke("validate_shortcut_key", { key }).then(
      (accepted) => current && setAnswer({ key, verdict: accepted ? "accepted" : "refused" }),
      (error) => {
        console.error("Failed to validate shortcut:", error);
        if (current) setAnswer({ key, verdict: "failed" });
      },
    );
    return () => {
      current = false;
    };
  }, [port, key]);
  if (key === null) return null;
  return answer?.key === key ? answer.verdict : "checking";
}

const VERDICT_TEXT: Partial<Record<NativeVerdict, string>> = {
  refused: "shortcuts.recorder.unsupportedCombo",
  failed: "shortcuts.recorder.validateFailed",
};

export function ShortcutRecorder({
  port,
  action,
  bindings,
  onSave,
  onCancel,
}: {
  port: NativePort;
  action: string;
  bindings: Record<string, ShortcutBinding>;
  onSave: (key: string) => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const [recorded, setRecorded] = useState<string | null>(null);

  // Every key goes to the recorder while it is open, so a combination never also acts on the page.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const press = keyPressOf(event);
      if (press.type === "cancel") onCancel();
      else if (press.type === "combination") setRecorded(press.key);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [onCancel]);

  const check = recorded === null ? null : checkShortcut(bindings, action, recorded);
  const verdict = useNativeVerdict(port, recorded !== null && check === null ? recorded : null);

  let message: string | null = null;
  if (check && "problem" in check) {
    message = t(
      check.problem === "missing-modifier"
        ? "shortcuts.recorder.needModifierAndKey"
        : "shortcuts.recorder.invalidCombo",
    );
  } else if (check) {
    message = conflictText(t, check.conflicts);
  } else if (verdict && VERDICT_TEXT[verdict]) {
    message = t(VERDICT_TEXT[verdict]);
  }

  return (
    <div className="shortcut-recorder" data-testid="shortcut-recorder">
      <strong>{t("settings.shortcuts.recordingHint")}</strong>
      {recorded === null ? (
        <span className="dashboard-note">
          {t("shortcuts.recorder.waiting")} {t("shortcuts.recorder.hintDefault")}
        </span>
      ) : (
        <span data-testid="recorded-shortcut">
          {t("shortcuts.recorder.captured", { shortcut: formatShortcut(recorded) })}
        </span>
      )}
      {message && (
        <span className="shortcut-error" role="alert">
          {message}
        </span>
      )}
      <div className="shortcut-actions">
        <button
          type="button"
          className="primary-button"
          disabled={recorded === null || verdict !== "accepted"}
          onClick={() => recorded !== null && onSave(recorded)}
        >
          {t("shortcuts.recorder.saveTitle")}
        </button>
        <button type="button" className="shortcut-secondary" onClick={onCancel}>
          {t("common.cancel")}
        </button>
      </div>
    </div>
  );
}
