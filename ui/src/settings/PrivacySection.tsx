// Deleting the user's data, after a confirmation: this computer's meetings of
// the account, and what the service keeps when someone is signed in.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import { deleteAllConversations, openHistoryDatabase } from "../history";
import type { NativePort } from "../shell/bridge";
import "../shell/theme/controls.css";
import { deleteMyData, type DeletionOutcome } from "./dataDeletion";
import "./settings.css";

const OUTCOME_TEXT: Record<DeletionOutcome, string> = {
  both: "settings.privacy.deletedBoth",
  local: "settings.privacy.deletedLocal",
  partial: "settings.privacy.partial",
  failed: "settings.privacy.deleteError",
};

type Phase = { step: "idle" | "confirming" | "deleting" } | { step: "done"; outcome: DeletionOutcome };

export function PrivacySection({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { call, initializing } = useAccount();
  const [phase, setPhase] = useState<Phase>({ step: "idle" });
  const confirm = async () => {
    setPhase({ step: "deleting" });
    const outcome = await deleteMyData(call, async () => deleteAllConversations(await openHistoryDatabase(port)));
    setPhase({ step: "done", outcome });
  };
  return (
    <section className="settings-section" data-testid="privacy-section">
      <h3 className="settings-group-title">{t("settings.privacy.title")}</h3>
      <p className="dashboard-note">{t("settings.privacy.retentionNotice")}</p>
      <div className="setting-row">
        <span>{t("settings.privacy.rowTitle")}</span>
        {phase.step === "confirming" ? null : (
          <button
            type="button"
            className="primary-button settings-danger"
            data-testid="delete-data"
            // Until the session is known, "signed out" could be wrong and leave the service's data.
            disabled={initializing || phase.step === "deleting"}
            onClick={() => setPhase({ step: "confirming" })}
          >
            {t(phase.step === "deleting" ? "settings.privacy.deleting" : "settings.privacy.deleteAll")}
          </button>
        )}
      </div>
      {phase.step === "confirming" && (
        <div className="settings-confirm" role="alertdialog" aria-label={t("settings.privacy.deleteAll")}>
          <p>{t("settings.privacy.deleteConfirm")}</p>
          <div className="setting-row">
            <button
              type="button"
              className="primary-button settings-danger"
              data-testid="delete-data-confirm"
              onClick={() => void confirm()}
            >
              {t("common.delete")}
            </button>
            <button type="button" className="settings-link-button" onClick={() => setPhase({ step: "idle" })}>
              {t("common.cancel")}
            </button>
          </div>
        </div>
      )}
      {phase.step === "done" && (
        <p
          className={phase.outcome === "both" || phase.outcome === "local" ? "dashboard-note" : "settings-error"}
          role="status"
          data-testid="delete-data-result"
        >
          {t(OUTCOME_TEXT[phase.outcome])}
        </p>
      )}
    </section>
  );
}
