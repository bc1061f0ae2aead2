import { useTranslation } from "react-i18next";
import { LanguageSelect } from "../i18n";
import { OverlaySettings, TranscriptionLanguageSelect, WindowSettings } from "../settings";
import { type NativePort, nativePort } from "../shell/bridge";
import { type Theme, useTheme } from "../shell/theme/ThemeProvider";

const THEMES: Theme[] = ["system", "light", "dark"];

export function AppearancePage({ port = nativePort }: { port?: NativePort }) {
  const { t } = useTranslation();
  const { theme, transparency, setTheme, setTransparency } = useTheme();
  return (
    <section className="dashboard-page" data-testid="appearance-page">
      <h2>{t("settings.page2.appearance.title")}</h2>
      <p className="dashboard-note">{t("settings.page2.appearance.description")}</p>
      <LanguageSelect />
      <TranscriptionLanguageSelect />
      <label className="setting-row">
        <span>{t("settings.appearance.theme.title")}</span>
        <select data-testid="theme-select" value={theme} onChange={(event) => setTheme(event.target.value as Theme)}>
          {THEMES.map((option) => (
            <option key={option} value={option}>
              {t(`settings.appearance.theme.${option}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="setting-row">
        <span>{t("settings.appearance.transparency.title")}</span>
        <input
          type="range"
          min={0}
          max={100}
          value={transparency}
          onChange={(event) => setTransparency(Number(event.target.value))}
        />
        <span className="dashboard-note">
          {t("settings.appearance.transparency.description", { percent: transparency })}
        </span>
      </label>
      <WindowSettings port={port} />
      <OverlaySettings port={port} />
    </section>
  );
}
