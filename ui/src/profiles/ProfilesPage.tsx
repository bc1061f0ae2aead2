// The profiles page (/profiles): the list; "?id=" opens one profile and
// "?new=1" starts a new one from a template.
import { type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useSearchParams } from "react-router";
import { useAccount } from "../account";
import "../shell/theme/controls.css";
import { ErrorNote } from "./ErrorNote";
import { NewProfileEditor, ProfileEditor } from "./ProfileEditor";
import { MAX_PROFILES, TEMPLATES, type TemplateId } from "./profileRules";
import { useProfiles } from "./ProfilesProvider";
import "./profiles.css";

function SignInNote({ aside }: { aside: ReactNode }) {
  const { t } = useTranslation();
  return (
    <section className="dashboard-page profiles-page" data-testid="profiles-sign-in">
      <h2>{t("profiles.title")}</h2>
      <p className="dashboard-note">{t("profiles.list.signIn")}</p>
      <Link to="/account" className="primary-button profiles-link-button">
        {t("settings.nav.account")}
      </Link>
      {aside}
    </section>
  );
}

function ProfilesList({ aside }: { aside: ReactNode }) {
  const { t } = useTranslation();
  const { profiles, activeId, loaded, loading, error } = useProfiles();
  return (
    <section className="dashboard-page profiles-page" data-testid="profiles-page">
      <h2>{t("profiles.title")}</h2>
      <p className="dashboard-note">{t("profiles.description")}</p>
      <ErrorNote error={error} />
      {!loaded && loading && <p className="dashboard-note">{t("profiles.list.loading")}</p>}
      {loaded && profiles.length === 0 && (
        <>
          <p>{t("profiles.list.empty")}</p>
          <p className="dashboard-note">{t("profiles.list.hint")}</p>
        </>
      )}
      <ul className="profiles-list">
        {profiles.map((profile) => (
          <li key={profile.id}>
            <Link to={`/profiles?id=${profile.id}`} className="profiles-row" data-testid="profiles-row">
              <span className="profiles-row-name">{profile.name}</span>
              <span className="dashboard-note">{t(`profiles.mode.${profile.mode}`)}</span>
              <span className="dashboard-note">{t("profiles.list.files", { count: profile.documents })}</span>
              {profile.id === activeId && (
                <span className="profiles-badge" data-testid="profiles-row-active">
                  {t("profiles.list.active")}
                </span>
              )}
            </Link>
          </li>
        ))}
      </ul>
      {profiles.length >= MAX_PROFILES ? (
        <p className="dashboard-note">{t("profiles.list.limit", { max: MAX_PROFILES })}</p>
      ) : (
        <Link to="/profiles?new=1" className="primary-button profiles-link-button" data-testid="profiles-new">
          {t("profiles.list.new")}
        </Link>
      )}
      {aside}
    </section>
  );
}

function TemplatePicker({ onPick }: { onPick: (template: TemplateId) => void }) {
  const { t } = useTranslation();
  return (
    <section className="dashboard-page profiles-page" data-testid="profile-templates">
      <h2>{t("profiles.templates.group")}</h2>
      <p className="dashboard-note">{t("profiles.templates.hint")}</p>
      <ul className="profiles-list">
        {TEMPLATES.map(({ id }) => (
          <li key={id}>
            <button type="button" className="profiles-row" onClick={() => onPick(id)} data-testid={`template-${id}`}>
              <span className="profiles-row-name">{t(`profiles.templates.${id}.name`)}</span>
              <span className="dashboard-note">{t(`profiles.templates.${id}.hint`)}</span>
            </button>
          </li>
        ))}
      </ul>
      <Link to="/profiles" className="profiles-back">
        {t("profiles.templates.cancel")}
      </Link>
    </section>
  );
}

function NewProfile() {
  const [template, setTemplate] = useState<TemplateId | null>(null);
  return template ? <NewProfileEditor template={template} /> : <TemplatePicker onPick={setTemplate} />;
}

/** `aside` is shown below the list, signed in or not (the page's other settings). */
export function ProfilesPage({ aside }: { aside?: ReactNode }) {
  const { call, initializing } = useAccount();
  const [params] = useSearchParams();
  // Every visit of "?new=1" starts again from the templates.
  const { key } = useLocation();
  const id = params.get("id");
  if (!call) return initializing ? null : <SignInNote aside={aside} />;
  if (id) return <ProfileEditor key={id} id={id} />;
  if (params.get("new") === "1") return <NewProfile key={key} />;
  return <ProfilesList aside={aside} />;
}
