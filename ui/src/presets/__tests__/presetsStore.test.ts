import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSystemPrompt, type HistoryDatabase, listSystemPrompts, updateSystemPrompt } from "../../history";
// eslint-disable-next-line import/no-restricted-paths -- the history's own test database: real SQL, the app's schema
import { createTestDatabase } from "../../history/db/__tests__/testDatabase";
import { DEFAULT_SYSTEM_PROMPT } from "../../settings";
import { BUILT_IN_PRESET, BUILT_IN_PRESETS, WORK_PRESETS } from "../builtInPresets";
import { PRESET_ERRORS, PRESET_KEYS, PresetsStore } from "../presetsStore";

let db: HistoryDatabase;
// What the store handed to the settings store, null until it hands over a text.
let systemPrompt: string | null;

/** A store as a newly opened window creates it. */
function openStore(database: HistoryDatabase = db): PresetsStore {
  return new PresetsStore({
    database: async () => database,
    setSystemPrompt: (text) => {
      systemPrompt = text;
    },
  });
}

async function loadedStore(): Promise<PresetsStore> {
  const store = openStore();
  await store.load();
  return store;
}

const storedNames = async () => (await listSystemPrompts(db)).map((prompt) => prompt.name).sort();
const namesOf = (presets: readonly { name: string }[]) => presets.map((preset) => preset.name).sort();
const idOf = async (name: string) => (await listSystemPrompts(db)).find((prompt) => prompt.name === name)!.id;
const marker = (key: string) => localStorage.getItem(key);

/** Storage as an installation leaves it once every one-time step has run. */
function markAllDone(): void {
  for (const key of [PRESET_KEYS.seeded, PRESET_KEYS.workSeeded, PRESET_KEYS.migrated, PRESET_KEYS.autoselected]) {
    localStorage.setItem(key, "true");
  }
}

async function insertPrompts(presets: readonly { name: string; prompt: string }[]): Promise<void> {
  for (const preset of presets) await createSystemPrompt(db, preset.name, preset.prompt);
}

beforeEach(async () => {
  localStorage.clear();
  systemPrompt = null;
  ({ db } = await createTestDatabase());
});

afterEach(() => vi.restoreAllMocks());

describe("seeding and upkeep", () => {
  it("gives a first start the five built-in presets with their exact texts and selects the first one", async () => {
    const store = await loadedStore();

    const rows = await listSystemPrompts(db);
    expect(rows.map(({ name, prompt }) => ({ name, prompt })).sort((a, b) => a.name.localeCompare(b.name))).toEqual(
      BUILT_IN_PRESETS.map(({ name, prompt }) => ({ name, prompt })).sort((a, b) => a.name.localeCompare(b.name)),
    );
    const coding = await idOf(BUILT_IN_PRESET.coding.name);
    expect(store.getState()).toMatchObject({ prompts: rows, selectedPromptId: coding, error: null });
    expect(systemPrompt).toBe(BUILT_IN_PRESET.coding.prompt);
    expect(marker(PRESET_KEYS.selectedId)).toBe(String(coding));
    for (const key of [PRESET_KEYS.seeded, PRESET_KEYS.workSeeded, PRESET_KEYS.migrated, PRESET_KEYS.autoselected]) {
      expect(marker(key)).toBe("true");
    }
  });

  it("changes nothing on later starts, and does not bring back a built-in preset the user deleted", async () => {
    await loadedStore();
    const afterFirst = await listSystemPrompts(db);
    const second = await loadedStore();
    expect(await listSystemPrompts(db)).toEqual(afterFirst);
    expect(second.getState().selectedPromptId).toBe(await idOf(BUILT_IN_PRESET.coding.name));

    await second.deletePrompt(await idOf(BUILT_IN_PRESET.meeting.name));
    await loadedStore();
    expect(await storedNames()).not.toContain(BUILT_IN_PRESET.meeting.name);
  });

  it("adds the work presets once to an installation seeded before they existed, skipping a name already stored", async () => {
    localStorage.setItem(PRESET_KEYS.seeded, "true");
    const interview = BUILT_IN_PRESETS.filter((preset) => !WORK_PRESETS.includes(preset));
    await insertPrompts([...interview, BUILT_IN_PRESET.meeting]);

    await loadedStore();
    expect(await storedNames()).toEqual(namesOf(BUILT_IN_PRESETS));
    expect(marker(PRESET_KEYS.workSeeded)).toBe("true");

    await loadedStore();
    expect(await storedNames()).toEqual(namesOf(BUILT_IN_PRESETS));
  });

  it.each([
    {
      step: "the first seeding",
      before: {},
      markersAfterFailure: { [PRESET_KEYS.seeded]: null, [PRESET_KEYS.workSeeded]: null },
      finally: BUILT_IN_PRESETS,
    },
    {
      step: "the work presets",
      before: { [PRESET_KEYS.seeded]: "true" },
      markersAfterFailure: { [PRESET_KEYS.seeded]: "true", [PRESET_KEYS.workSeeded]: null },
      finally: WORK_PRESETS,
    },
  ])("takes the markers back when an insert of $step fails, and the next start completes it", async (table) => {
    // The last preset is refused: the ones before it are already stored when the seeding fails.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const [key, value] of Object.entries(table.before)) localStorage.setItem(key, value);
    await db.execute(
      `CREATE TRIGGER refuse BEFORE INSERT ON system_prompts WHEN NEW.name = '${BUILT_IN_PRESET.meeting.name}'
       BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`,
    );

    const failed = await loadedStore();
    for (const [key, value] of Object.entries(table.markersAfterFailure)) expect(marker(key)).toBe(value);
    expect(warn).toHaveBeenCalledWith("Failed to seed system prompts:", expect.anything());
    expect(failed.getState().error).toBeNull();

    await db.execute("DROP TRIGGER refuse");
    await loadedStore();
    expect(await storedNames()).toEqual(namesOf(table.finally));
    expect(marker(PRESET_KEYS.seeded)).toBe("true");
    expect(marker(PRESET_KEYS.workSeeded)).toBe("true");
  });

  it("puts back the built-in text of an edited built-in preset once, and never again", async () => {
    markAllDone();
    localStorage.removeItem(PRESET_KEYS.migrated);
    await insertPrompts(BUILT_IN_PRESETS);
    await insertPrompts([{ name: "Мой пресет", prompt: "Свой текст" }]);
    const coding = await idOf(BUILT_IN_PRESET.coding.name);
    await updateSystemPrompt(db, coding, { prompt: "Мой вариант кодинга" });
    localStorage.setItem(PRESET_KEYS.selectedId, String(coding));

    await loadedStore();
    const rows = await listSystemPrompts(db);
    expect(rows.find((row) => row.id === coding)?.prompt).toBe(BUILT_IN_PRESET.coding.prompt);
    expect(rows.find((row) => row.name === "Мой пресет")?.prompt).toBe("Свой текст");
    expect(systemPrompt).toBe(BUILT_IN_PRESET.coding.prompt); // the selected preset's new text is the prompt
    expect(marker(PRESET_KEYS.migrated)).toBe("true");

    await updateSystemPrompt(db, coding, { prompt: "Снова мой вариант" });
    await loadedStore();
    expect((await listSystemPrompts(db)).find((row) => row.id === coding)?.prompt).toBe("Снова мой вариант");
  });

  it("drops a selection whose preset is gone, keeping the system prompt", async () => {
    markAllDone();
    await insertPrompts(BUILT_IN_PRESETS);
    localStorage.setItem(PRESET_KEYS.selectedId, "9999");

    const store = await loadedStore();
    expect(store.getState().selectedPromptId).toBeNull();
    expect(marker(PRESET_KEYS.selectedId)).toBeNull();
    expect(systemPrompt).toBeNull();
  });

  it.each([
    { case: "nothing is selected", autoselectedBefore: false, selected: null, expected: BUILT_IN_PRESET.coding.name },
    { case: "a preset is selected", autoselectedBefore: false, selected: "Мой пресет", expected: "Мой пресет" },
    { case: "it was done before", autoselectedBefore: true, selected: null, expected: null },
  ])("selects the first built-in preset once only: when $case", async ({ autoselectedBefore, selected, expected }) => {
    markAllDone();
    if (!autoselectedBefore) localStorage.removeItem(PRESET_KEYS.autoselected);
    await insertPrompts([...BUILT_IN_PRESETS, { name: "Мой пресет", prompt: "Свой текст" }]);
    if (selected) localStorage.setItem(PRESET_KEYS.selectedId, String(await idOf(selected)));

    const store = await loadedStore();
    expect(store.getState().selectedPromptId).toBe(expected === null ? null : await idOf(expected));
    expect(marker(PRESET_KEYS.autoselected)).toBe("true");
  });
});

describe("presets", () => {
  beforeEach(markAllDone);

  it("selecting one hands its text to the settings, stores its id and forgets the old selection key", async () => {
    await insertPrompts(BUILT_IN_PRESETS);
    localStorage.setItem(PRESET_KEYS.legacySelected, "3");
    const store = await loadedStore();
    const sales = await idOf(BUILT_IN_PRESET.sales.name);

    store.select(sales);
    expect(systemPrompt).toBe(BUILT_IN_PRESET.sales.prompt);
    expect(store.getState().selectedPromptId).toBe(sales);
    expect(marker(PRESET_KEYS.selectedId)).toBe(String(sales));
    expect(marker(PRESET_KEYS.legacySelected)).toBeNull();
  });

  it("creates and edits presets; an edit of the selected one's text becomes the system prompt", async () => {
    const store = await loadedStore();
    expect(await store.createPrompt("Мой пресет", "Первый текст")).toBe(true);
    const id = await idOf("Мой пресет");
    expect(store.getState().prompts.map((prompt) => prompt.name)).toEqual(["Мой пресет"]);

    expect(await store.updatePrompt(id, { prompt: "Не выбран" })).toBe(true);
    expect(systemPrompt).toBeNull();

    store.select(id);
    expect(await store.updatePrompt(id, { name: "Переименован", prompt: "Второй текст" })).toBe(true);
    expect(systemPrompt).toBe("Второй текст");
    expect(store.getState().prompts).toMatchObject([{ id, name: "Переименован", prompt: "Второй текст" }]);
  });

  it.each([
    { deleted: "the selected preset", deletesSelected: true, promptAfter: DEFAULT_SYSTEM_PROMPT },
    { deleted: "another preset", deletesSelected: false, promptAfter: "Выбранный" },
  ])("deleting $deleted", async ({ deletesSelected, promptAfter }) => {
    await insertPrompts([
      { name: "Выбранный", prompt: "Выбранный" },
      { name: "Другой", prompt: "Другой" },
    ]);
    const store = await loadedStore();
    const selected = await idOf("Выбранный");
    store.select(selected);

    expect(await store.deletePrompt(await idOf(deletesSelected ? "Выбранный" : "Другой"))).toBe(true);
    expect(store.getState().prompts).toHaveLength(1);
    expect(store.getState().selectedPromptId).toBe(deletesSelected ? null : selected);
    expect(marker(PRESET_KEYS.selectedId)).toBe(deletesSelected ? null : String(selected));
    expect(systemPrompt).toBe(promptAfter);
  });

  it("selecting a mode selects the stored preset with that mode's built-in text, whatever its name", async () => {
    await insertPrompts([{ name: "Мои продажи", prompt: BUILT_IN_PRESET.sales.prompt }]);
    const store = openStore(); // not loaded yet: the mode waits for the list

    await store.selectMode("sales");
    const id = await idOf("Мои продажи");
    expect(store.getState().selectedPromptId).toBe(id);
    expect(marker(PRESET_KEYS.selectedId)).toBe(String(id));
    expect(systemPrompt).toBe(BUILT_IN_PRESET.sales.prompt);
  });

  it("selecting a mode no stored preset has takes the built-in text alone and clears the selection", async () => {
    await insertPrompts([{ name: "Мой пресет", prompt: "Свой текст" }]);
    const store = await loadedStore();
    store.select(await idOf("Мой пресет"));

    await store.selectMode("meeting");
    expect(systemPrompt).toBe(BUILT_IN_PRESET.meeting.prompt);
    expect(store.getState().selectedPromptId).toBeNull();
    expect(marker(PRESET_KEYS.selectedId)).toBeNull();
  });
});

describe("failed operations", () => {
  beforeEach(markAllDone);

  type Operation = (store: PresetsStore) => Promise<boolean>;
  const create: Operation = (store) => store.createPrompt("Имя", "Текст");
  const update: Operation = (store) => store.updatePrompt(1, { name: "Имя" });
  const remove: Operation = (store) => store.deletePrompt(1);
  const refresh: Operation = (store) => store.refresh();

  // The database's own messages are kept; the native side may also answer a bare text.
  it.each([
    {
      operation: "create",
      run: (s: PresetsStore) => s.createPrompt(" ", "Текст"),
      error: "System prompt name cannot be empty",
    },
    { operation: "update", run: update, error: "System prompt not found after update" },
    { operation: "delete", run: remove, error: "System prompt not found" },
  ])("$operation keeps the database's message: $error", async ({ run, error }) => {
    const store = await loadedStore();
    expect(await run(store)).toBe(false);
    expect(store.getState().error).toBe(error);

    expect(await create(store)).toBe(true);
    expect(store.getState().error).toBeNull();
  });

  it.each([
    { operation: "create", run: create, failure: {}, error: PRESET_ERRORS.create },
    { operation: "update", run: update, failure: {}, error: PRESET_ERRORS.update },
    { operation: "delete", run: remove, failure: {}, error: PRESET_ERRORS.delete },
    { operation: "refresh", run: refresh, failure: {}, error: PRESET_ERRORS.fetch },
    { operation: "refresh", run: refresh, failure: "database is locked", error: "database is locked" },
  ])("$operation answers “$error” for a refusal $failure", async ({ run, failure, error }) => {
    const refusing: HistoryDatabase = { execute: () => Promise.reject(failure), select: () => Promise.reject(failure) };
    const store = openStore(refusing);
    expect(await run(store)).toBe(false);
    expect(store.getState().error).toBe(error);
  });
});
