import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../shell/bridge";
import "./overlay.css";
import { useSelftestPattern } from "./useSelftestPattern";

export function Overlay() {
  const { t } = useTranslation();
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
      <span className="overlay-version" data-testid="app-version">
        {version}
      </span>
      {selftestPattern && <div className="overlay-selftest-pattern" data-testid="selftest-pattern" />}
    </div>
  );
}
