// Offers a downloaded update once per version, never during a meeting. A program the
// system's package manager installed is told of the update with the native side's
// note on how that package manager installs it, and offers no install.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type EventPayload, type NativePort, useNativeEvent } from "../shell/bridge";
import "./updates.css";

/** The updater's state; update_status answers the same record. */
export type UpdateStatus = EventPayload<"update-state-changed">;

export function UpdatePrompt({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const offered = useRef(new Set<string>());

  useEffect(() => {
    port
      .invoke("update_status")
      .then((answer) => setStatus(answer as UpdateStatus))
      .catch((error) => console.warn("Failed to read the update status:", error));
  }, [port]);
  useNativeEvent(port, "update-state-changed", setStatus);

  useEffect(() => {
    const offerable = status?.phase === "ready" || (status?.phase === "available" && status.packageManager);
    if (!offerable || status.meetingActive || !status.version || offered.current.has(status.version)) return;
    offered.current.add(status.version);
    setRefusal(null);
    setOpen(true);
  }, [status]);

  if (!open || !status) return null;

  const install = async () => {
    setRefusal(null);
    try {
      await port.invoke("update_apply");
    } catch (error) {
      setRefusal(error === "meeting_active" ? t("common.updater.refusedMeeting") : String(error));
    }
  };
  const installing = status.phase === "applying";
  const failure =
    refusal ?? (status.phase === "error" ? `${t("common.updater.status.error")}: ${status.error ?? ""}` : null);

  return (
    <div className="update-backdrop">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-title"
        className="update-prompt"
        data-testid="update-prompt"
      >
        <h2 id="update-title">{t("common.updater.title")}</h2>
        <p>{t("common.updater.desc", { version: status.version })}</p>
        <p className="update-notes">{status.notes || t("common.updater.noNotes")}</p>
        {status.meetingActive && <p className="update-hint">{t("common.updater.afterMeeting")}</p>}
        {status.packageManager && (
          <p className="update-hint" data-testid="update-package-manager">
            {status.packageManager}
          </p>
        )}
        {failure && (
          <p className="update-failure" role="alert">
            {failure}
          </p>
        )}
        <div className="update-actions">
          <button type="button" onClick={() => setOpen(false)}>
            {t("common.updater.later")}
          </button>
          {!status.packageManager && (
            <button
              type="button"
              className="primary-button"
              data-testid="update-install"
              disabled={installing || status.meetingActive}
              onClick={() => void install()}
            >
              {t(installing ? "common.updater.installing" : "common.updater.installRestart")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
