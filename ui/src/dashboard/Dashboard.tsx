import { LanguageSelect } from "../i18n/LanguageSelect";

export function Dashboard() {
  return (
    <main data-testid="dashboard">
      <h1>Quillora</h1>
      <LanguageSelect />
    </main>
  );
}
