// The frame of every dashboard page: the sidebar (main and settings groups)
// with its footer, and the page. Pages wait for the first-run welcome.
import type { MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Navigate, NavLink, Outlet, useLocation, useNavigate } from "react-router";
import { ProfilesSidebarList } from "../profiles";
import type { NativePort } from "../shell/bridge";
import { readItem } from "../shell/storage";

export const ONBOARDED_KEY = "quillora.permissions_onboarded";
const SUPPORT_ADDRESS = "support@quillora.app";

function Item({ to, label }: { to: string; label: string }) {
  return (
    <NavLink to={to} className={({ isActive }) => (isActive ? "sidebar-item active" : "sidebar-item")}>
      {label}
    </NavLink>
  );
}

export function DashboardLayout({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  // Keyed by the location: a navigation that arrives before the redirect has run (the native
  // "navigate") would otherwise keep the same redirect element, which never fires again.
  if (readItem(ONBOARDED_KEY) !== "true") return <Navigate key={location.key} to="/welcome" replace />;

  // Links to our own pages stay inside the dashboard.
  const routeAnchors = (event: MouseEvent) => {
    const anchor = (event.target as Element).closest?.("a");
    if (!anchor || event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    const target = new URL(anchor.href, window.location.href);
    if (target.origin !== window.location.origin) return;
    event.preventDefault();
    void navigate(target.pathname + target.search);
  };

  const subject = encodeURIComponent(t("sidebar.reportBugSubject", { version: __APP_VERSION__ }));
  return (
    <div className="dashboard" onClick={routeAnchors}>
      <nav className="sidebar" aria-label="Quillora">
        <div className="sidebar-group">
          <Item to="/dashboard" label={t("settings.nav.overview")} />
          <Item to="/chats" label={t("settings.nav.meetings")} />
          <span className="sidebar-heading">{t("settings.nav.profiles")}</span>
          <ProfilesSidebarList />
        </div>
        <div className="sidebar-group">
          <span className="sidebar-heading">{t("settings.nav.settingsGroup")}</span>
          <Item to="/audio" label={t("settings.nav.audio")} />
          <Item to="/appearance" label={t("settings.nav.appearance")} />
          <Item to="/shortcuts" label={t("settings.nav.keys")} />
          <Item to="/account" label={t("settings.nav.account")} />
        </div>
        <footer className="sidebar-footer">
          <a href={`mailto:${SUPPORT_ADDRESS}`}>{t("sidebar.contactSupport")}</a>
          <a href={`mailto:${SUPPORT_ADDRESS}?subject=${subject}`}>{t("sidebar.reportBug")}</a>
          <button type="button" onClick={() => void port.invoke("exit_app").catch(() => undefined)}>
            {t("sidebar.quit")}
          </button>
        </footer>
      </nav>
      <main className="dashboard-main" data-testid="dashboard">
        <Outlet />
      </main>
    </div>
  );
}
