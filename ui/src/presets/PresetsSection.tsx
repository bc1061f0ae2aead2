// The presets on the profiles page: the saved system prompts with the selected one marked, each
// with the kind of call its text stands for; select, add, edit and delete (after a second click).
import { type FormEvent, type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import type { SystemPrompt } from "../history";
import { modeOfSystemPrompt } from "./builtInPresets";
import { usePresets } from "./usePresets";
import "../shell/theme/controls.css";
import "./presets.css";

type Draft = { name: string; prompt: string };

function PresetEditor({
  initial,
  onSave,
  onClose,
}: {
  initial: Draft;
  onSave: (draft: Draft) => Promise<boolean>;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState(initial);
  const [saving, setSaving] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSaving(true);
    const saved = await onSave(draft);
    setSaving(false);
    if (saved) onClose();
  };
  return (
    <form className="preset-editor" onSubmit={(event) => void submit(event)}>
      <label>
        <span>{t("profiles.editor.name")}</span>
        <input value={draft.name} onChange={(event) => setDraft({ ...draft, name: event.target.value })} />
      </label>
      <label>
        <span>{t("overlay.capture.task.styleLabel")}</span>
        <textarea
          rows={6}
          value={draft.prompt}
          onChange={(event) => setDraft({ ...draft, prompt: event.target.value })}
        />
      </label>
      <div className="preset-actions">
        <button type="submit" className="primary-button" disabled={saving}>
          {t("common.save")}
        </button>
        <button type="button" onClick={onClose}>
          {t("common.cancel")}
        </button>
      </div>
    </form>
  );
}

function PresetRow({
  prompt,
  selected,
  onSelect,
  onEdit,
  onDelete,
}: {
  prompt: SystemPrompt;
  selected: boolean;
  onSelect: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState(false);
  return (
    <>
      <div className="preset-title">
        <strong>{prompt.name}</strong>
        <span className="dashboard-note">{t(`profiles.mode.${modeOfSystemPrompt(prompt.prompt)}`)}</span>
        {selected && <span className="preset-selected">{t("profiles.list.active")}</span>}
      </div>
      <div className="preset-actions">
        {confirming ? (
          <>
            <button type="button" className="preset-danger" onClick={onDelete}>
              {t("common.delete")}
            </button>
            <button type="button" onClick={() => setConfirming(false)}>
              {t("common.cancel")}
            </button>
          </>
        ) : (
          <>
            {!selected && (
              <button type="button" onClick={onSelect}>
                {t("profiles.editor.activate")}
              </button>
            )}
            <button type="button" onClick={onEdit}>
              {t("experience.facts.edit")}
            </button>
            <button type="button" onClick={() => setConfirming(true)}>
              {t("common.delete")}
            </button>
          </>
        )}
      </div>
    </>
  );
}

/** `children` sit under the heading: the section's other choices about answers. */
export function PresetsSection({ children }: { children?: ReactNode }) {
  const { t } = useTranslation();
  const { prompts, selectedPromptId, error, select, createPrompt, updatePrompt, deletePrompt } = usePresets();
  const [editing, setEditing] = useState<number | "new" | null>(null);
  const close = () => setEditing(null);
  return (
    <section className="presets" data-testid="presets-section">
      <h3>{t("settings.responses.section.title")}</h3>
      {children}
      <p className="dashboard-note">{t("profiles.editor.modeHint")}</p>
      {error && (
        <p className="preset-error" role="alert">
          {error}
        </p>
      )}
      <ul className="preset-list">
        {prompts.map((prompt) => (
          <li key={prompt.id} className="preset" aria-current={prompt.id === selectedPromptId || undefined}>
            {editing === prompt.id ? (
              <PresetEditor
                initial={{ name: prompt.name, prompt: prompt.prompt }}
                onSave={(draft) => updatePrompt(prompt.id, draft)}
                onClose={close}
              />
            ) : (
              <PresetRow
                prompt={prompt}
                selected={prompt.id === selectedPromptId}
                onSelect={() => select(prompt.id)}
                onEdit={() => setEditing(prompt.id)}
                onDelete={() => void deletePrompt(prompt.id)}
              />
            )}
          </li>
        ))}
      </ul>
      {editing === "new" ? (
        <PresetEditor
          initial={{ name: "", prompt: "" }}
          onSave={(draft) => createPrompt(draft.name, draft.prompt)}
          onClose={close}
        />
      ) : (
        <button
          type="button"
          className="preset-add"
          aria-label={t("profiles.list.new")}
          onClick={() => setEditing("new")}
        >
          +
        </button>
      )}
    </section>
  );
}
