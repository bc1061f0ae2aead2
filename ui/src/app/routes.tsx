// The dashboard's route table: the first-run page, then every page inside the
// sidebar layout; old paths lead to the pages that replaced them.
import { Navigate, Route, Routes } from "react-router";
import { AccountPage } from "../account";
import { AppearancePage, DashboardLayout, OverviewPage, Placeholder, Welcome } from "../dashboard";
import { MeetingsPage, MeetingView, MemorySearch, TrainerPage } from "../history";
import type { NativePort } from "../shell/bridge";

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
        <Route
          path="/audio"
          element={<Placeholder title="settings.audioPage.title" description="settings.audioPage.description" />}
        />
        <Route path="/appearance" element={<AppearancePage />} />
        <Route
          path="/shortcuts"
          element={
            <Placeholder title="settings.shortcuts.page.title" description="settings.shortcuts.page.description" />
          }
        />
        <Route path="/account" element={<AccountPage port={port} />} />
        <Route path="/profiles" element={<Placeholder title="profiles.title" description="profiles.description" />} />
        <Route path="/trainer" element={<TrainerPage />} />
        {redirects.map(([from, to]) => (
          <Route key={from} path={from} element={<Navigate to={to} replace />} />
        ))}
        <Route path="*" element={<Navigate to="/dashboard" replace />} />
      </Route>
    </Routes>
  );
}
