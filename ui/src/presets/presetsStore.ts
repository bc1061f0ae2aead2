// The presets of this window: the saved system prompts (kept in the history database), which one
// is selected, and the upkeep that gives every installation the built-in presets. The current
// system prompt itself belongs to the settings store: selecting a preset hands its text over, so
// this window and, through their storage events, the others follow one value.
import {
  createSystemPrompt,
  deleteSystemPrompt,
  type HistoryDatabase,
  listSystemPrompts,
  type SystemPrompt,
  type SystemPromptChanges,
  updateSystemPrompt,
} from "../history";
import type { ConversationMode } from "../live";
import { DEFAULT_SYSTEM_PROMPT } from "../settings";
import { readItem, removeItem, writeItem } from "../shell/storage";
import { BUILT_IN_PRESET, BUILT_IN_PRESETS, type BuiltInPreset, WORK_PRESETS } from "./builtInPresets";

export const PRESET_KEYS = {
  selectedId: "selected_system_prompt_id",
  /** Where older versions kept the selection. */
  legacySelected: "selected_quillora_prompt",
  seeded: "quillora_interview_presets_seeded",
  workSeeded: "quillora_work_presets_seeded",
  migrated: "quillora_interview_presets_migrated_v2",
  autoselected: "quillora_interview_preset_autoselected",
} as const;

export const PRESET_ERRORS = {
  create: "Failed to create system prompt",
  update: "Failed to update system prompt",
  delete: "Failed to delete system prompt",
  fetch: "Failed to fetch system prompts",
} as const;

export type PresetsState = {
  prompts: SystemPrompt[];
  selectedPromptId: number | null;
  /** The message of the last failed operation; cleared by the next one. */
  error: string | null;
};

export type PresetsStoreOptions = {
  database: () => Promise<HistoryDatabase>;
  /** Makes a text the current system prompt: the settings store's setter. */
  setSystemPrompt: (text: string) => void;
};

/** A database error keeps its own message; one without a message is told by the operation's text. */
function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return fallback;
}

function readSelectedId(): number | null {
  const id = Number(readItem(PRESET_KEYS.selectedId));
  return Number.isInteger(id) && id > 0 ? id : null;
}

// By name, so that a run after a half-finished one adds only what is still missing.
async function insertMissing(db: HistoryDatabase, presets: readonly BuiltInPreset[]): Promise<void> {
  const stored = new Set((await listSystemPrompts(db)).map((prompt) => prompt.name));
  for (const preset of presets) {
    if (!stored.has(preset.name)) await createSystemPrompt(db, preset.name, preset.prompt);
  }
}

/** Inserts `presets` unless the first marker says it was done; a failure takes the markers back for the next start. */
async function seedOnce(db: HistoryDatabase, markers: string[], presets: readonly BuiltInPreset[]): Promise<void> {
  if (readItem(markers[0]) !== null) return;
  for (const marker of markers) writeItem(marker, "true");
  try {
    await insertMissing(db, presets);
  } catch (error) {
    for (const marker of markers) removeItem(marker);
    console.warn("Failed to seed system prompts:", error);
  }
}

export class PresetsStore {
  private state: PresetsState = { prompts: [], selectedPromptId: readSelectedId(), error: null };
  private readonly listeners = new Set<() => void>();
  private loading: Promise<void> | undefined;

  constructor(private readonly options: PresetsStoreOptions) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): PresetsState => this.state;

  /** Seeds and tidies the stored presets, then lists them; runs once per store. */
  readonly load = (): Promise<void> => {
    this.loading ??= this.upkeep();
    return this.loading;
  };

  readonly refresh = async (): Promise<boolean> => {
    try {
      const prompts = await listSystemPrompts(await this.options.database());
      this.update({ prompts, error: null });
      return true;
    } catch (error) {
      this.update({ error: messageOf(error, PRESET_ERRORS.fetch) });
      return false;
    }
  };

  readonly select = (id: number): void => {
    const prompt = this.state.prompts.find((stored) => stored.id === id);
    if (!prompt) return;
    this.options.setSystemPrompt(prompt.prompt);
    writeItem(PRESET_KEYS.selectedId, String(id));
    removeItem(PRESET_KEYS.legacySelected);
    this.update({ selectedPromptId: id });
  };

  /** Selects the stored preset with the built-in text of `mode`, or, when none is stored, takes that text alone. */
  readonly selectMode = async (mode: ConversationMode): Promise<void> => {
    await this.load();
    const { prompt } = BUILT_IN_PRESET[mode];
    const stored = this.state.prompts.find((candidate) => candidate.prompt === prompt);
    if (stored) {
      this.select(stored.id);
      return;
    }
    this.clearSelection();
    this.options.setSystemPrompt(prompt);
  };

  readonly createPrompt = (name: string, prompt: string): Promise<boolean> =>
    this.change(PRESET_ERRORS.create, (db) => createSystemPrompt(db, name, prompt));

  readonly updatePrompt = (id: number, changes: SystemPromptChanges): Promise<boolean> =>
    this.change(PRESET_ERRORS.update, async (db) => this.followSelected(await updateSystemPrompt(db, id, changes)));

  readonly deletePrompt = (id: number): Promise<boolean> =>
    this.change(PRESET_ERRORS.delete, async (db) => {
      await deleteSystemPrompt(db, id);
      if (id !== this.state.selectedPromptId) return;
      this.clearSelection();
      this.options.setSystemPrompt(DEFAULT_SYSTEM_PROMPT);
    });

  private async change(failure: string, run: (db: HistoryDatabase) => Promise<unknown>): Promise<boolean> {
    this.update({ error: null });
    try {
      await run(await this.options.database());
    } catch (error) {
      this.update({ error: messageOf(error, failure) });
      return false;
    }
    await this.refresh();
    return true;
  }

  private async upkeep(): Promise<void> {
    let db: HistoryDatabase;
    try {
      db = await this.options.database();
    } catch (error) {
      this.update({ error: messageOf(error, PRESET_ERRORS.fetch) });
      return;
    }
    await seedOnce(db, [PRESET_KEYS.seeded, PRESET_KEYS.workSeeded], BUILT_IN_PRESETS);
    await seedOnce(db, [PRESET_KEYS.workSeeded], WORK_PRESETS);
    await this.restoreBuiltInTexts(db);
    if (!(await this.refresh())) return;
    // A selection whose preset is gone is dropped; the settings store answers the default
    // prompt by itself when no prompt was ever stored.
    const { prompts, selectedPromptId } = this.state;
    if (selectedPromptId !== null && !prompts.some((prompt) => prompt.id === selectedPromptId)) this.clearSelection();
    this.autoselectOnce();
  }

  /** Once: built-in presets whose text the user changed get the built-in text back. */
  private async restoreBuiltInTexts(db: HistoryDatabase): Promise<void> {
    if (readItem(PRESET_KEYS.migrated) !== null) return;
    try {
      for (const stored of await listSystemPrompts(db)) {
        const builtIn = BUILT_IN_PRESETS.find((preset) => preset.name === stored.name);
        if (builtIn && builtIn.prompt !== stored.prompt) {
          this.followSelected(await updateSystemPrompt(db, stored.id, { prompt: builtIn.prompt }));
        }
      }
      writeItem(PRESET_KEYS.migrated, "true");
    } catch (error) {
      console.warn("Failed to migrate system prompts:", error);
    }
  }

  private autoselectOnce(): void {
    if (readItem(PRESET_KEYS.autoselected) !== null) return;
    writeItem(PRESET_KEYS.autoselected, "true");
    if (this.state.selectedPromptId !== null) return;
    const first = this.state.prompts.find((prompt) => prompt.name === BUILT_IN_PRESETS[0].name);
    if (first) this.select(first.id);
  }

  /** The selected preset's text is the system prompt, also after the text changes. */
  private followSelected(prompt: SystemPrompt): void {
    if (prompt.id === this.state.selectedPromptId) this.options.setSystemPrompt(prompt.prompt);
  }

  private clearSelection(): void {
    removeItem(PRESET_KEYS.selectedId);
    this.update({ selectedPromptId: null });
  }

  private update(change: Partial<PresetsState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
