// The service's summary of a call, made (or made again) on request.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../../account";
import { BackendHttpError, isRateLimited } from "../../service";
import { Markdown } from "../../shell/markdown";
import { summarizeSession } from "../meetings/sessionsApi";
import type { Meeting } from "./meeting";

function summaryErrorKey(error: unknown): string {
  if (error instanceof BackendHttpError && error.code === "summary_empty") return "session.summary.errorEmpty";
  if (isRateLimited(error)) return "session.summary.errorDailyLimit";
  return error instanceof BackendHttpError ? "session.summary.errorGenerate" : "session.summary.errorGeneric";
}

export function SummaryTab({ meeting, onChanged }: { meeting: Meeting; onChanged: () => Promise<void> }) {
  const { t } = useTranslation();
  const { call } = useAccount();
  const [summary, setSummary] = useState(meeting.detail?.note?.summary ?? null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const generate = async () => {
    if (!call) return;
    setRunning(true);
    setError(null);
    try {
      const { note } = await summarizeSession(call, meeting.id);
      setSummary(note.summary);
      await onChanged();
    } catch (failure) {
      setError(summaryErrorKey(failure));
    } finally {
      setRunning(false);
    }
  };
  const copy = () => {
    if (summary) void navigator.clipboard.writeText(summary).then(() => setCopied(true));
  };

  return (
    <div className="meeting-summary" role="tabpanel" data-testid="meeting-summary">
      {running ? (
        <p className="dashboard-note" role="status">
          {t("session.summary.generating")} {t("session.summary.generatingHint")}
        </p>
      ) : summary ? (
        <Markdown text={summary} testId="meeting-summary-text" />
      ) : (
        <p className="dashboard-note">{t("session.summary.emptyHint")}</p>
      )}
      {error && (
        <p role="alert" className="meeting-error" data-testid="meeting-summary-error">
          {t(error)}
        </p>
      )}
      <div className="meeting-actions">
        <button
          type="button"
          className="primary-button"
          data-testid="meeting-summary-generate"
          disabled={running || !call}
          onClick={() => void generate()}
        >
          {t(error ? "session.summary.retry" : summary ? "session.summary.regenerate" : "session.summary.generate")}
        </button>
        {summary && !running && (
          <button type="button" onClick={copy}>
            {t(copied ? "session.copied" : "session.copySummary")}
          </button>
        )}
      </div>
    </div>
  );
}
