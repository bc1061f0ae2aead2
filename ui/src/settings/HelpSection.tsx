// Help: the system details to paste into a bug report, with a button that copies them.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { NativePort } from "../shell/bridge";
import { collectDiagnostics, diagnosticLines } from "./diagnostics";
import "./settings.css";

export function HelpSection({ port }: { port: NativePort }) {
  const { t, i18n } = useTranslation();
  const [lines, setLines] = useState<string[] | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let current = true;
    void collectDiagnostics(port, i18n.language).then((facts) => current && setLines(diagnosticLines(facts)));
    return () => {
      current = false;
    };
  }, [port, i18n.language]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText((lines ?? []).join("\n"));
      setCopied(true);
    } catch (error) {
      console.error("Failed to copy the system details:", error);
    }
  };
  return (
    <section className="settings-section" data-testid="help-section">
      <h3 className="settings-group-title">{t("settings.nav.help")}</h3>
      <div className="setting-row">
        <span>{t("settings.nav.helpBugDiagnostics")}</span>
        <button
          type="button"
          className="settings-link-button"
          data-testid="copy-diagnostics"
          disabled={!lines}
          onClick={() => void copy()}
        >
          {t(copied ? "overlay.hint.code.copyWait" : "overlay.hint.code.copy")}
        </button>
      </div>
      {lines && (
        <pre className="settings-diagnostics" data-testid="diagnostics">
          {lines.join("\n")}
        </pre>
      )}
    </section>
  );
}
