// The facts about the user found in the active profile: each one read as its
// statement and value with its project and period, confirmed, rejected or
// corrected by the user; found again on request, with a note when the
// profile changed since they were found.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorNote } from "./ErrorNote";
import { changeFact, factDetail, type FactChange, factText, isConfirmed } from "./facts";
import { profileErrorKey } from "./profileErrors";
import type { Fact } from "./profilesApi";
import { useProfiles } from "./ProfilesProvider";
import { useOperation } from "./useOperation";

function FactEditor({
  fact,
  onDone,
  onCancel,
}: {
  fact: Fact;
  onDone: (statement: string, value: string) => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const [statement, setStatement] = useState(fact.statement);
  const [value, setValue] = useState(fact.value ?? "");
  return (
    <div className="profiles-fact-editor">
      <label className="profiles-field">
        <span className="profiles-field-label">{t("experience.facts.statementLabel")}</span>
        <input value={statement} onChange={(event) => setStatement(event.target.value)} data-testid="fact-statement" />
      </label>
      <label className="profiles-field">
        <span className="profiles-field-label">{t("experience.facts.valueLabel")}</span>
        <input
          value={value}
          placeholder={t("experience.facts.noValue")}
          onChange={(event) => setValue(event.target.value)}
          data-testid="fact-value"
        />
      </label>
      <div className="profiles-actions">
        <button
          type="button"
          disabled={!statement.trim()}
          onClick={() => onDone(statement, value)}
          data-testid="fact-done"
        >
          {t("experience.facts.done")}
        </button>
        <button type="button" onClick={onCancel}>
          {t("experience.facts.cancel")}
        </button>
      </div>
    </div>
  );
}

function FactRow({ fact, busy, onChange }: { fact: Fact; busy: boolean; onChange: (change: FactChange) => void }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState(false);
  if (editing) {
    return (
      <li className="profiles-fact" data-testid="fact">
        <FactEditor
          fact={fact}
          onDone={(statement, value) => {
            setEditing(false);
            onChange({ kind: "edit", statement, value });
          }}
          onCancel={() => setEditing(false)}
        />
      </li>
    );
  }
  const detail = factDetail(fact);
  const status = (next: "confirmed" | "rejected" | "extracted") => onChange({ kind: "status", status: next });
  return (
    <li className={fact.status === "rejected" ? "profiles-fact rejected" : "profiles-fact"} data-testid="fact">
      <span className="profiles-fact-text" data-testid="fact-text">
        {factText(fact)}
      </span>
      {detail && (
        <span className="dashboard-note" data-testid="fact-detail">
          {detail}
        </span>
      )}
      <span className="dashboard-note" data-testid="fact-status">
        {t(`experience.facts.status.${fact.status}`)}
      </span>
      {fact.source_quote && (
        <span className="dashboard-note">
          {t("experience.facts.source")}: «{fact.source_quote}»
        </span>
      )}
      <div className="profiles-actions">
        {fact.status === "rejected" ? (
          <button type="button" disabled={busy} onClick={() => status("extracted")}>
            {t("experience.facts.restore")}
          </button>
        ) : (
          <>
            {!isConfirmed(fact) && (
              <button type="button" disabled={busy} onClick={() => status("confirmed")} data-testid="fact-confirm">
                {t("experience.facts.confirm")}
              </button>
            )}
            <button type="button" disabled={busy} onClick={() => setEditing(true)} data-testid="fact-edit">
              {t("experience.facts.edit")}
            </button>
            <button type="button" disabled={busy} onClick={() => status("rejected")} data-testid="fact-reject">
              {t("experience.facts.reject")}
            </button>
          </>
        )}
      </div>
    </li>
  );
}

export function ProfileFacts() {
  const { t } = useTranslation();
  const { facts: sheet, store } = useProfiles();
  const { running: busy, error, setError, run } = useOperation<"saving" | "extracting">();

  useEffect(() => {
    if (sheet === null) store.loadFacts().catch((failure: unknown) => setError(profileErrorKey(failure)));
  }, [sheet, store, setError]);

  const facts = sheet?.facts ?? [];
  const kept = facts.filter((fact) => fact.status !== "rejected");
  const change = (id: string, next: FactChange) =>
    void run("saving", () => store.saveFacts(changeFact(facts, id, next)));

  return (
    <section className="profiles-section" data-testid="profile-facts">
      <h3>{t("experience.facts.group")}</h3>
      <p className="dashboard-note">{t("profiles.facts.hint")}</p>
      <p className="dashboard-note">{t("experience.facts.rule")}</p>
      {sheet?.stale && (
        <p className="profiles-notice" role="status" data-testid="facts-stale">
          {t("experience.resume.stale")}
        </p>
      )}
      {facts.length === 0 ? (
        sheet && <p className="dashboard-note">{t("experience.facts.empty")}</p>
      ) : (
        <>
          <p className="dashboard-note" data-testid="facts-summary">
            {t("experience.facts.summary", { n: kept.filter(isConfirmed).length, max: kept.length })}
          </p>
          <ul className="profiles-facts">
            {facts.map((fact) => (
              <FactRow key={fact.id} fact={fact} busy={busy !== null} onChange={(next) => change(fact.id, next)} />
            ))}
          </ul>
        </>
      )}
      <div className="profiles-actions">
        <button
          type="button"
          disabled={busy !== null}
          onClick={() => void run("extracting", () => store.extractFacts())}
          data-testid="facts-extract"
        >
          {t(busy === "extracting" ? "profiles.facts.extracting" : "profiles.facts.extract")}
        </button>
      </div>
      <ErrorNote error={error} testId="facts-error" />
    </section>
  );
}
