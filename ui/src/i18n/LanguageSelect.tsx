import { useTranslation } from "react-i18next";
import { LANGUAGES, type Language } from "./i18n";

/** The interface language; every window follows a change made here. */
export function LanguageSelect() {
  const { t, i18n } = useTranslation();
  return (
    <label className="language-select">
      <span>{t("settings.language.interface.title")}</span>
      <select
        data-testid="language-select"
        value={i18n.language}
        onChange={(event) => void i18n.changeLanguage(event.target.value as Language)}
      >
        {LANGUAGES.map((language) => (
          <option key={language} value={language}>
            {t(`settings.language.${language}`)}
          </option>
        ))}
      </select>
    </label>
  );
}
