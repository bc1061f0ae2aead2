import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account/AccountProvider";
import { invoke } from "../shell/bridge";
import "./overlay.css";
import { useSelftestPattern } from "./useSelftestPattern";

export function Overlay() {
  const { t } = useTranslation();
  const { account } = useAccount();
  const [version, setVersion] = useState<string>("");
  const selftestPattern = useSelftestPattern();

  useEffect(() => {
    invoke<string>("get_app_version")
      .then(setVersion)
      .catch(() => setVersion("Unknown"));
  }, []);

  return (
    <div className="overlay-panel" data-testid="overlay-panel">
      <span className="overlay-brand">Quillora</span>
      <span className="overlay-status" data-testid="overlay-status">
        {t("overlay.hint.status.ready")}
      </span>
      {account ? (
        <span className="overlay-account" data-testid="overlay-account">
          {account.email}
        </span>
      ) : (
        <button
          type="button"
          className="overlay-sign-in"
          data-testid="overlay-sign-in"
          onClick={() => void invoke("open_dashboard", { route: "/account" }).catch((error) => console.warn("Failed to open dashboard:", error))}
        >
          {t("account.auth.loginCta")}
        </button>
      )}
      <span className="overlay-version" data-testid="app-version">
        {version}
      </span>
      {selftestPattern && <div className="overlay-selftest-pattern" data-testid="selftest-pattern" />}
    </div>
  );
}
