// One profile's page: its texts with their limits and the template's
// placeholders, the consent, saving, activation, its documents, the facts
// when it is the active one, and deletion. A new profile is the same form,
// started from a template and created on save.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useNavigate } from "react-router";
import { codePoints } from "../shell/shapes";
import { ErrorNote } from "./ErrorNote";
import { useLeaveGuard } from "./LeaveGuard";
import { ProfileDocuments } from "./ProfileDocuments";
import { ProfileFacts } from "./ProfileFacts";
import { profileErrorKey } from "./profileErrors";
import {
  hasProfilesConsent,
  type LimitedField,
  overLimit,
  setProfilesConsent,
  TEMPLATES,
  type TemplateId,
  templateOfMode,
  TEXT_LIMITS,
} from "./profileRules";
import { CONVERSATION_MODES, type ProfileFields } from "./profilesApi";
import { useProfiles } from "./ProfilesProvider";
import { useOperation } from "./useOperation";

const fieldsOf = ({ name, mode, brief, about, them }: ProfileFields): ProfileFields => ({
  name,
  mode,
  brief,
  about,
  them,
});

const sameFields = (a: ProfileFields, b: ProfileFields) =>
  a.name === b.name && a.mode === b.mode && a.brief === b.brief && a.about === b.about && a.them === b.them;

function TextField({
  field,
  label,
  hint,
  value,
  placeholder,
  onChange,
}: {
  field: LimitedField;
  label: string;
  hint?: string;
  value: string;
  placeholder?: string;
  onChange: (value: string) => void;
}) {
  const length = codePoints(value);
  const limit = TEXT_LIMITS[field];
  const common = {
    value,
    placeholder,
    onChange: (event: { target: { value: string } }) => onChange(event.target.value),
    "data-testid": `profile-${field}`,
  };
  return (
    <label className="profiles-field">
      <span className="profiles-field-label">{label}</span>
      {hint && <span className="dashboard-note">{hint}</span>}
      {field === "name" ? <input type="text" {...common} /> : <textarea rows={field === "brief" ? 3 : 6} {...common} />}
      <span
        className={length > limit ? "profiles-counter over" : "profiles-counter"}
        data-testid={`profile-${field}-count`}
      >
        {length} / {limit}
      </span>
    </label>
  );
}

function ConsentCheckbox() {
  const { t } = useTranslation();
  const [given, setGiven] = useState(hasProfilesConsent);
  return (
    <label className="setting-row">
      <input
        type="checkbox"
        checked={given}
        onChange={(event) => {
          setProfilesConsent(event.target.checked);
          setGiven(event.target.checked);
        }}
        data-testid="profile-consent"
      />
      <span>{t("profiles.editor.consent")}</span>
    </label>
  );
}

type FormProps = {
  values: ProfileFields;
  template: TemplateId;
  onChange: (values: ProfileFields) => void;
  dirty: boolean;
  saving: boolean;
  /** Shown beside the save button when nothing is unsaved. */
  savedNote: string | null;
  onSave: () => void;
};

/** The texts, the mode, the consent and the save button. */
function ProfileForm({ values, template, onChange, dirty, saving, savedNote, onSave }: FormProps) {
  const { t } = useTranslation();
  const change = (patch: Partial<ProfileFields>) => onChange({ ...values, ...patch });
  const placeholder = (field: "brief" | "about" | "them") => t(`profiles.templates.${template}.${field}`);
  return (
    <div className="profiles-form">
      <TextField
        field="name"
        label={t("profiles.editor.name")}
        value={values.name}
        onChange={(name) => change({ name })}
      />
      <label className="profiles-field">
        <span className="profiles-field-label">{t("profiles.editor.mode")}</span>
        <span className="dashboard-note">{t("profiles.editor.modeHint")}</span>
        <select
          value={values.mode}
          onChange={(event) => change({ mode: event.target.value as ProfileFields["mode"] })}
          data-testid="profile-mode"
        >
          {CONVERSATION_MODES.map((mode) => (
            <option key={mode} value={mode}>
              {t(`profiles.mode.${mode}`)}
            </option>
          ))}
        </select>
      </label>
      <TextField
        field="brief"
        label={t("profiles.editor.brief")}
        hint={t("profiles.editor.briefHint")}
        value={values.brief}
        placeholder={placeholder("brief")}
        onChange={(brief) => change({ brief })}
      />
      <TextField
        field="about"
        label={t("profiles.editor.about")}
        value={values.about}
        placeholder={placeholder("about")}
        onChange={(about) => change({ about })}
      />
      <TextField
        field="them"
        label={t("profiles.editor.them")}
        value={values.them}
        placeholder={placeholder("them")}
        onChange={(them) => change({ them })}
      />
      <ConsentCheckbox />
      <div className="profiles-actions">
        <button
          type="button"
          className="primary-button"
          disabled={!dirty || saving || overLimit(values).length > 0 || !values.name.trim()}
          onClick={onSave}
          data-testid="profile-save"
        >
          {t(saving ? "profiles.editor.saving" : "profiles.editor.save")}
        </button>
        <span className="dashboard-note" role="status" data-testid="profile-save-status">
          {dirty ? t("profiles.editor.unsaved") : savedNote}
        </span>
      </div>
    </div>
  );
}

function DeleteProfile({ name, onDelete }: { name: string; onDelete: () => void }) {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);
  if (!asking) {
    return (
      <button type="button" className="profiles-danger" onClick={() => setAsking(true)} data-testid="profile-delete">
        {t("profiles.editor.delete")}
      </button>
    );
  }
  return (
    <div className="profiles-confirm" role="alertdialog" data-testid="profile-delete-confirm">
      <p>{t("profiles.editor.deleteConfirm", { profile: name })}</p>
      <div className="profiles-actions">
        <button type="button" onClick={() => setAsking(false)}>
          {t("common.cancel")}
        </button>
        <button type="button" className="profiles-danger" onClick={onDelete} data-testid="profile-delete-confirmed">
          {t("common.delete")}
        </button>
      </div>
    </div>
  );
}

function BackLink() {
  const { t } = useTranslation();
  return (
    <Link to="/profiles" className="profiles-back" data-testid="profile-back">
      {t("profiles.editor.back")}
    </Link>
  );
}

/** A profile kept on the service, opened by its id. */
export function ProfileEditor({ id }: { id: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const arrivedSaved = (useLocation().state as { saved?: unknown } | null)?.saved === true;
  const { details, activeId, store } = useProfiles();
  const profile = details[id];
  const [draft, setDraft] = useState<ProfileFields | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saved, setSaved] = useState(arrivedSaved);
  const { running, error, run } = useOperation<"save" | "activate" | "delete">();

  useEffect(() => {
    store.get(id).then(
      (loaded) => setDraft((current) => current ?? fieldsOf(loaded)),
      (failure: unknown) => setLoadError(profileErrorKey(failure)),
    );
  }, [store, id]);

  const dirty = draft !== null && profile !== undefined && !sameFields(draft, fieldsOf(profile));
  useLeaveGuard(dirty);

  if (loadError) {
    return (
      <section className="dashboard-page profiles-page" data-testid="profile-editor">
        <BackLink />
        {loadError === "profiles.errors.notFound" ? (
          <p data-testid="profile-not-found">{t("profiles.editor.notFound")}</p>
        ) : (
          <ErrorNote error={loadError} />
        )}
      </section>
    );
  }
  if (!profile || !draft) {
    return (
      <section className="dashboard-page profiles-page" data-testid="profile-editor">
        <p className="dashboard-note">{t("profiles.editor.loading")}</p>
      </section>
    );
  }

  const active = profile.id === activeId;
  const save = () =>
    run("save", async () => {
      setDraft(fieldsOf(await store.update(id, draft)));
      setSaved(true);
    });
  const remove = () =>
    run("delete", async () => {
      await store.delete(id);
      await navigate("/profiles");
    });

  return (
    <section className="dashboard-page profiles-page" data-testid="profile-editor">
      <BackLink />
      <header className="profiles-header">
        <h2>{profile.name}</h2>
        {active ? (
          <span className="profiles-badge" data-testid="profile-active">
            {t("profiles.editor.isActive")}
          </span>
        ) : (
          <button
            type="button"
            disabled={running !== null}
            onClick={() => void run("activate", () => store.activate(id))}
            data-testid="profile-activate"
          >
            {t(running === "activate" ? "profiles.editor.activating" : "profiles.editor.activate")}
          </button>
        )}
      </header>
      <ProfileForm
        values={draft}
        template={templateOfMode(profile.mode)}
        onChange={(values) => {
          setDraft(values);
          setSaved(false);
        }}
        dirty={dirty}
        saving={running === "save"}
        savedNote={saved ? t(active ? "profiles.editor.saved" : "profiles.editor.savedNeedsApply") : null}
        onSave={() => void save()}
      />
      <ErrorNote error={error} />
      <p className="setting-row">
        <span>{t("profiles.editor.share")}</span>
        <strong data-testid="profile-share">
          {profile.promptShare >= 1 ? t("profiles.editor.shareFull") : `${Math.round(profile.promptShare * 100)}%`}
        </strong>
      </p>
      <p className="dashboard-note">{t("profiles.editor.shareHint")}</p>
      <ProfileDocuments profile={profile} />
      {active && <ProfileFacts />}
      <DeleteProfile name={profile.name} onDelete={() => void remove()} />
    </section>
  );
}

/** A profile not kept yet: the chosen template's name and mode, created on save. */
export function NewProfileEditor({ template }: { template: TemplateId }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { store } = useProfiles();
  const [initial] = useState<ProfileFields>(() => ({
    name: t(`profiles.templates.${template}.name`),
    mode: TEMPLATES.find((entry) => entry.id === template)?.mode ?? "general",
    brief: "",
    about: "",
    them: "",
  }));
  const [draft, setDraft] = useState(initial);
  const { running, error, run } = useOperation<"save">();
  useLeaveGuard(!sameFields(draft, initial));

  const create = () =>
    run("save", async () => {
      const created = await store.create(draft);
      await navigate(`/profiles?id=${created.id}`, { replace: true, state: { saved: true } });
    });

  return (
    <section className="dashboard-page profiles-page" data-testid="profile-editor">
      <BackLink />
      <h2>{draft.name || t("profiles.list.new")}</h2>
      <ProfileForm
        values={draft}
        template={template}
        onChange={setDraft}
        dirty
        saving={running === "save"}
        savedNote={null}
        onSave={() => void create()}
      />
      <ErrorNote error={error} />
      <p className="dashboard-note">{t("profiles.editor.saveBeforeMaterials")}</p>
    </section>
  );
}
