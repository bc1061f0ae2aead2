// A profile's documents: each with its role, its reading status and its pages,
// removable; new ones uploaded with the role chosen for them.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorNote } from "./ErrorNote";
import { ACCEPT_ATTRIBUTE, MAX_DOCUMENTS } from "./profileRules";
import { DOCUMENT_ROLES, type DocumentRole, type Profile } from "./profilesApi";
import { useProfiles } from "./ProfilesProvider";
import { useOperation } from "./useOperation";

export function ProfileDocuments({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const { store } = useProfiles();
  const [role, setRole] = useState<DocumentRole>("material");
  const { running, error, run } = useOperation<"upload" | "remove">();
  const busy = running !== null;
  const full = profile.documents.length >= MAX_DOCUMENTS;

  // One after another: each upload is made on the revision the previous one left.
  const upload = (files: File[]) =>
    run("upload", async () => {
      for (const file of files) await store.uploadDocument(profile.id, file, role);
    });
  const remove = (documentId: string) => run("remove", () => store.deleteDocument(profile.id, documentId));

  return (
    <section className="profiles-section" data-testid="profile-documents">
      <h3>{t("profiles.files.group")}</h3>
      {profile.documents.length === 0 ? (
        <p className="dashboard-note">{t("profiles.files.empty")}</p>
      ) : (
        <ul className="profiles-documents">
          {profile.documents.map((document) => (
            <li key={document.id} data-testid="profile-document">
              <span className="profiles-document-name">{document.filename}</span>
              <span className="dashboard-note">{t(`profiles.files.role.${document.role}`)}</span>
              <span className="dashboard-note" data-testid="profile-document-status">
                {t(`profiles.files.status.${document.status}`)}
              </span>
              {document.pages !== null && (
                <span className="dashboard-note">{t("profiles.files.pages", { count: document.pages })}</span>
              )}
              <button type="button" disabled={busy} onClick={() => void remove(document.id)}>
                {t("profiles.files.remove")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {full ? (
        <p className="dashboard-note">{t("profiles.files.limit", { max: MAX_DOCUMENTS })}</p>
      ) : (
        <div className="profiles-actions">
          <label className="setting-row">
            <span>{t("profiles.files.roleFor")}</span>
            <select
              value={role}
              onChange={(event) => setRole(event.target.value as DocumentRole)}
              data-testid="profile-document-role"
            >
              {DOCUMENT_ROLES.map((option) => (
                <option key={option} value={option}>
                  {t(`profiles.files.role.${option}`)}
                </option>
              ))}
            </select>
          </label>
          <label className="profiles-upload">
            <span>{t(running === "upload" ? "profiles.files.uploading" : "profiles.files.choose")}</span>
            <input
              type="file"
              multiple
              accept={ACCEPT_ATTRIBUTE}
              disabled={busy}
              onChange={(event) => {
                const files = [...(event.target.files ?? [])];
                event.target.value = "";
                if (files.length > 0) void upload(files);
              }}
              data-testid="profile-document-file"
            />
          </label>
        </div>
      )}
      <ErrorNote error={error} testId="profile-documents-error" />
    </section>
  );
}
