import type { AccountBridge } from "../account/AccountProvider";
import { AccountPage } from "../account/AccountPage";
import { LanguageSelect } from "../i18n/LanguageSelect";
import "./dashboard.css";

export function Dashboard({ bridge }: { bridge: AccountBridge }) {
  return (
    <main data-testid="dashboard" className="dashboard">
      <h1>Quillora</h1>
      <LanguageSelect />
      <AccountPage bridge={bridge} />
    </main>
  );
}
