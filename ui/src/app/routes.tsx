// The dashboard's route table: the first-run page, then every page inside the
// sidebar layout; old paths lead to the pages that replaced them.
import { Navigate, Route, Routes } from "react-router";
import { AccountPage } from "../account";
import { ModelChoice } from "../answers";
import { AppearancePage, DashboardLayout, OverviewPage, Welcome } from "../dashboard";
import { MeetingsPage, MeetingView, MemorySearch, TrainerPage } from "../history";
import { PresetsSection } from "../presets";
import { ProfilesPage } from "../profiles";
import { AudioPage, HelpSection, PrivacySection } from "../settings";
import type { NativePort } from "../shell/bridge";
import { ShortcutsPage } from "../shortcuts";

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

export function DashboardRoutes({ port }: { port: NativePort }) {
  return (
    <Routes>
      <Route path="/welcome" element={<Welcome port={port} />} />
      <Route element={<DashboardLayout port={port} />}>
        <Route path="/dashboard" element={<OverviewPage port={port} />} />
        <Route path="/chats" element={<MeetingsPage aside={<MemorySearch />} />} />
        <Route path="/chats/view/:conversationId" element={<MeetingView port={port} />} />
        <Route path="/audio" element={<AudioPage port={port} />} />
        <Route path="/appearance" element={<AppearancePage port={port} />} />
        <Route path="/shortcuts" element={<ShortcutsPage port={port} />} />
        <Route
          path="/account"
          element={
            <>
              <AccountPage port={port} />
              <PrivacySection port={port} />
              <HelpSection port={port} />
            </>
          }
        />
        <Route
          path="/profiles"
          element={
            <ProfilesPage
              aside={
                <PresetsSection>
                  <ModelChoice />
                </PresetsSection>
              }
            />
          }
        />
        <Route path="/trainer" element={<TrainerPage />} />
        {redirects.map(([from, to]) => (
          <Route key={from} path={from} element={<Navigate to={to} replace />} />
        ))}
        <Route path="*" element={<Navigate to="/dashboard" replace />} />
      </Route>
    </Routes>
  );
}
