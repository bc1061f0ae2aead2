import { useTranslation } from "react-i18next";

/** A page whose content comes later: its title and what it will hold. */
export function Placeholder({ title, description }: { title: string; description: string }) {
  const { t } = useTranslation();
  return (
    <section className="dashboard-page" data-testid="placeholder-page">
      <h2>{t(title)}</h2>
      <p className="dashboard-note">{t(description)}</p>
    </section>
  );
}
