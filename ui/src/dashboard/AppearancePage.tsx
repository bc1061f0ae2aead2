import { useTranslation } from "react-i18next";
import { LanguageSelect } from "../i18n/LanguageSelect";

export function AppearancePage() {
  const { t } = useTranslation();
  return (
    <section className="dashboard-page" data-testid="appearance-page">
      <h2>{t("settings.page2.appearance.title")}</h2>
      <p className="dashboard-note">{t("settings.page2.appearance.description")}</p>
      <LanguageSelect />
    </section>
  );
}
