// The dashboard window: its routes, the onboarding gate, the sidebar layout,
// navigation asked for by the native side ("navigate"), profile hand-offs and
// the update prompt.
import { useTranslation } from "react-i18next";
import { BrowserRouter, Navigate, Route, Routes, useNavigate } from "react-router";
import type { AccountBridge } from "../account/AccountProvider";
import { AccountPage } from "../account/AccountPage";
import { ProfileHandoffProvider } from "../profiles/ProfileHandoff";
import { useNativeEvent } from "../shell/bridge/useNativeEvent";
import { ErrorBoundary } from "../shell/ErrorBoundary";
import { UpdatePrompt } from "../updates/UpdatePrompt";
import { AppearancePage } from "./AppearancePage";
import { DashboardLayout } from "./DashboardLayout";
import { liveSourceTarget, signedInAccountId } from "./liveSource";
import { Placeholder } from "./Placeholder";
import { Welcome } from "./Welcome";
import "./dashboard.css";

// "navigate" from the native side, and the meeting behind a live answer's source.
function FollowNavigation({ bridge }: { bridge: AccountBridge }) {
  const navigate = useNavigate();
  useNativeEvent<unknown>(bridge, "navigate", (payload) => {
    if (typeof payload === "string" && payload) void navigate(payload);
  });
  useNativeEvent<unknown>(bridge, "navigate-live-answer-source", (payload) => {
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

const redirects: [string, string][] = [
  ["/system-prompts", "/profiles"],
  ["/responses", "/profiles"],
  ["/copilot-context", "/profiles"],
  ["/my-context", "/profiles"],
  ["/general", "/appearance"],
  ["/settings", "/appearance"],
  ["/screenshot", "/audio"],
  ["/recordings", "/chats"],
  ["/recordings/:id", "/chats"],
];

export function Dashboard({ bridge }: { bridge: AccountBridge }) {
  return (
    <BrowserRouter>
      <FollowNavigation bridge={bridge} />
      <ErrorBoundary fallback={<ErrorPage />}>
        <ProfileHandoffProvider bridge={bridge}>
          <Routes>
            <Route path="/welcome" element={<Welcome bridge={bridge} />} />
            <Route element={<DashboardLayout bridge={bridge} />}>
              <Route path="/dashboard" element={<Placeholder title="overview.title" description="overview.eyebrow" />} />
              <Route path="/chats" element={<Placeholder title="session.list.title" description="session.empty.description" />} />
              <Route
                path="/chats/view/:conversationId"
                element={<Placeholder title="session.list.title" description="session.list.emptyDescription" />}
              />
              <Route path="/audio" element={<Placeholder title="settings.audioPage.title" description="settings.audioPage.description" />} />
              <Route path="/appearance" element={<AppearancePage />} />
              <Route
                path="/shortcuts"
                element={<Placeholder title="settings.shortcuts.page.title" description="settings.shortcuts.page.description" />}
              />
              <Route path="/account" element={<AccountPage bridge={bridge} />} />
              <Route path="/profiles" element={<Placeholder title="profiles.title" description="profiles.description" />} />
              <Route path="/trainer" element={<Placeholder title="trainer.page.title" description="trainer.page.description" />} />
              {redirects.map(([from, to]) => (
                <Route key={from} path={from} element={<Navigate to={to} replace />} />
              ))}
              <Route path="*" element={<Navigate to="/dashboard" replace />} />
            </Route>
          </Routes>
        </ProfileHandoffProvider>
        <UpdatePrompt bridge={bridge} />
      </ErrorBoundary>
    </BrowserRouter>
  );
}
