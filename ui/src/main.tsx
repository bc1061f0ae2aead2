import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { startI18n } from "./i18n/i18n";
import { syncLanguage } from "./i18n/languageSync";
import { App } from "./shell/App";
import { emit, invoke, listen, windowLabel } from "./shell/bridge";

const i18n = startI18n();
void syncLanguage(i18n, { invoke, emit, listen });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <App label={windowLabel()} />
    </I18nextProvider>
  </StrictMode>,
);
