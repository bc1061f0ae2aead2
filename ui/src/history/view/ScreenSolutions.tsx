// The screen tasks solved during a call (or the one a local meeting was made
// for), newest revision of each.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../../account";
import type { ScreenArtifact } from "../db/screenRevision";
import { listScreenArtifacts } from "../meetings/sessionsApi";
import type { Meeting } from "./meeting";

type Load = { state: "loading" } | { state: "failed" } | { state: "loaded"; artifacts: ScreenArtifact[] };

export function ScreenSolutions({ meeting }: { meeting: Meeting }) {
  const { t } = useTranslation();
  const { call } = useAccount();
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [copied, setCopied] = useState<string | null>(null);

  const fetchArtifacts = useCallback(async () => {
    if (meeting.origin === "local" || !call) {
      return setLoad({ state: "loaded", artifacts: meeting.screenArtifact ? [meeting.screenArtifact] : [] });
    }
    setLoad({ state: "loading" });
    try {
      setLoad({ state: "loaded", artifacts: await listScreenArtifacts(call, meeting.id) });
    } catch {
      setLoad({ state: "failed" });
    }
  }, [call, meeting.id, meeting.origin, meeting.screenArtifact]);
  useEffect(() => {
    void fetchArtifacts();
  }, [fetchArtifacts]);

  if (load.state === "loaded" && load.artifacts.length === 0) return null;
  return (
    <section className="meeting-solutions" data-testid="meeting-solutions">
      <h3>{t("session.screenSolutions.title")}</h3>
      {load.state === "loading" && <p className="dashboard-note">{t("session.screenSolutions.loading")}</p>}
      {load.state === "failed" && (
        <p role="alert">
          {t("session.screenSolutions.loadFailed")}{" "}
          <button type="button" onClick={() => void fetchArtifacts()}>
            {t("session.summary.retry")}
          </button>
        </p>
      )}
      {load.state === "loaded" &&
        load.artifacts.map((artifact, index) => {
          const latest = artifact.revisions.at(-1);
          return (
            <article key={artifact.artifactId} className="meeting-solution">
              <strong>{t("session.screenSolutions.taskTitle", { n: index + 1 })}</strong>
              {latest && <pre>{latest.fullText}</pre>}
              {latest && (
                <button
                  type="button"
                  onClick={() =>
                    void navigator.clipboard.writeText(latest.fullText).then(() => setCopied(artifact.artifactId))
                  }
                >
                  {t(
                    copied === artifact.artifactId
                      ? "session.screenSolutions.copied"
                      : "session.screenSolutions.copySolution",
                  )}
                </button>
              )}
            </article>
          );
        })}
    </section>
  );
}
