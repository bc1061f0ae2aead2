import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { App } from "./app";
import { startI18n, syncLanguage } from "./i18n";
import { nativePort, windowLabel } from "./shell/bridge";

const i18n = startI18n();
void syncLanguage(i18n, nativePort);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <App label={windowLabel()} />
    </I18nextProvider>
  </StrictMode>,
);
