// The dashboard window around its pages: navigation asked for by the native
// side ("navigate"), the error page, profile hand-offs and the update prompt.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BrowserRouter, useNavigate } from "react-router";
import { ProfileHandoffProvider } from "../profiles";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { ErrorBoundary } from "../shell/ErrorBoundary";
import { UpdatePrompt } from "../updates";
import { liveSourceTarget, signedInAccountId } from "./liveSource";
import "./dashboard.css";

// "navigate" from the native side, and the meeting behind a live answer's source.
function FollowNavigation({ port }: { port: NativePort }) {
  const navigate = useNavigate();
  useNativeEvent(port, "navigate", (payload) => {
    if (typeof payload === "string" && payload) void navigate(payload);
  });
  useNativeEvent(port, "navigate-live-answer-source", (payload) => {
    const target = liveSourceTarget(payload, signedInAccountId());
    if (target) void navigate(target.path, { state: { liveSourceToken: target.token } });
  });
  return null;
}

function ErrorPage() {
  const { t } = useTranslation();
  return (
    <section className="welcome" role="alert" data-testid="error-page">
      <p className="dashboard-note">{t("error.title")}</p>
      <h1>{t("error.heading")}</h1>
      <p>{t("error.body")}</p>
      <button type="button" className="primary-button" onClick={() => window.location.reload()}>
        {t("error.reload")}
      </button>
    </section>
  );
}

/** The window's frame; `children` are its routes. */
export function Dashboard({ port, children }: { port: NativePort; children: ReactNode }) {
  return (
    <BrowserRouter>
      <FollowNavigation port={port} />
      <ErrorBoundary fallback={<ErrorPage />}>
        <ProfileHandoffProvider port={port}>{children}</ProfileHandoffProvider>
        <UpdatePrompt port={port} />
      </ErrorBoundary>
    </BrowserRouter>
  );
}
