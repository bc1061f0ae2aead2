// The first-run page: whether I can hear the computer's audio, with a way to
// grant it, before the dashboard opens.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import type { NativePort } from "../shell/bridge";
import { writeItem } from "../shell/storage";
import "../shell/theme/controls.css";
import { ONBOARDED_KEY } from "./DashboardLayout";

type Access = "checking" | "granted" | "denied" | "unknown";

export function Welcome({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [access, setAccess] = useState<Access>("checking");

  useEffect(() => {
    port
      .invoke("check_system_audio_access_v2")
      .then((answer) => setAccess(answer === "granted" || answer === "denied" ? answer : "unknown"))
      .catch(() => setAccess("unknown"));
  }, [port]);

  const finish = () => {
    writeItem(ONBOARDED_KEY, "true");
    void navigate("/dashboard", { replace: true });
  };
  const status = {
    checking: "welcome.audio.checking",
    granted: "welcome.audio.granted",
    denied: "welcome.audio.denied",
    unknown: "welcome.audio.uncheckable",
  }[access];

  return (
    <main className="welcome" data-testid="welcome-page">
      <p className="dashboard-note">{t("welcome.step", { n: 1, max: 1 })}</p>
      <h1>{t("welcome.audio.title")}</h1>
      <p>{t("welcome.audio.lead")}</p>
      <p data-testid="welcome-access">{t(status)}</p>
      <p className="dashboard-note">{t("welcome.audio.hint")}</p>
      <div className="welcome-actions">
        {access === "denied" && (
          <button
            type="button"
            className="primary-button"
            onClick={() => void port.invoke("request_system_audio_access").catch(() => undefined)}
          >
            {t("welcome.audio.grant")}
          </button>
        )}
        <button type="button" className="primary-button" data-testid="welcome-next" onClick={finish}>
          {t("welcome.next")}
        </button>
        <button type="button" className="primary-button welcome-skip" onClick={finish}>
          {t("welcome.skip")}
        </button>
      </div>
    </main>
  );
}
