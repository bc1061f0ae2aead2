// The sidebar's profiles: one entry per profile (the active one marked) and
// the entry that starts a new one.
import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router";
import { useProfiles } from "./ProfilesProvider";
import "./profiles.css";

/** Which entry the current page is: a profile's id, "new", or null off the profiles page. */
function openEntry(pathname: string, search: string): string | null {
  if (pathname !== "/profiles") return null;
  const params = new URLSearchParams(search);
  return params.get("id") ?? (params.get("new") === "1" ? "new" : null);
}

export function ProfilesSidebarList() {
  const { t } = useTranslation();
  const { profiles, activeId } = useProfiles();
  const { pathname, search } = useLocation();
  const open = openEntry(pathname, search);
  const itemClass = (entry: string) => (open === entry ? "sidebar-item active" : "sidebar-item");
  return (
    <>
      {profiles.map((profile) => (
        <Link
          key={profile.id}
          to={`/profiles?id=${profile.id}`}
          className={itemClass(profile.id)}
          data-testid="sidebar-profile"
        >
          {profile.name}
          {profile.id === activeId && (
            <span className="profiles-sidebar-active" title={t("settings.nav.activeProfile")}>
              {" ●"}
            </span>
          )}
        </Link>
      ))}
      <Link to="/profiles?new=1" className={itemClass("new")} data-testid="sidebar-new-profile">
        {t("settings.nav.newProfile")}
      </Link>
    </>
  );
}
