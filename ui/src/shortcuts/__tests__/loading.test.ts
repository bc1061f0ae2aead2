import { beforeEach, describe, expect, it } from "vitest";
import { createI18n } from "../../i18n";
import { actionText } from "../actionText";
import {
  DEFAULT_SHORTCUTS,
  defaultBindings,
  loadShortcuts,
  SHORTCUTS_KEY,
  shortcutFor,
  storeShortcuts,
} from "../bindings";

const stored = (bindings: unknown) => JSON.stringify({ bindings, customActions: [] });

describe("loading the stored shortcuts", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["unreadable JSON", "{not json"],
    ["bindings that are not an object", stored("ctrl+a")],
    ["a list for bindings", stored([{ action: "toggle_window", key: "ctrl+q", enabled: false }])],
    ["bindings of the wrong shape", stored({ toggle_window: null, ask_now: "ctrl+q" })],
  ])("falls back to the defaults for %s", (_, text) => {
    localStorage.setItem(SHORTCUTS_KEY, text);
    expect(loadShortcuts()).toEqual(defaultBindings());
  });

  it("gives the defaults on a fresh install", () => {
    expect(loadShortcuts()).toEqual(defaultBindings());
  });

  it("takes the stored key and switch over the defaults, keeping the defaults' order and dropping unknown actions", () => {
    localStorage.setItem(
      SHORTCUTS_KEY,
      stored({
        retired_action: { action: "retired_action", key: "ctrl+z", enabled: true },
        ask_now: { action: "ask_now", key: "alt+a", enabled: true },
        show_code: { action: "show_code", key: "ctrl+shift+c", enabled: false },
      }),
    );
    const loaded = loadShortcuts();
    expect(Object.keys(loaded)).toEqual(Object.keys(DEFAULT_SHORTCUTS));
    expect(loaded.ask_now).toEqual({ action: "ask_now", key: "alt+a", enabled: true });
    expect(loaded.show_code).toEqual({ action: "show_code", key: "ctrl+shift+c", enabled: false });
    expect(loaded.toggle_window).toEqual({ action: "toggle_window", key: "ctrl+shift+space", enabled: true });
  });

  it("keeps the default for each malformed field of a stored binding", () => {
    localStorage.setItem(SHORTCUTS_KEY, stored({ ask_now: { key: 7, enabled: "no" }, show_code: { enabled: false } }));
    const loaded = loadShortcuts();
    expect(loaded.ask_now).toEqual({ action: "ask_now", key: "ctrl+shift+enter", enabled: true });
    expect(loaded.show_code).toEqual({ action: "show_code", key: "ctrl+shift+c", enabled: false });
  });

  it("reads back what was stored, in the stored form", () => {
    const bindings = { ...defaultBindings(), screen_task: { action: "screen_task", key: "alt+s", enabled: false } };
    storeShortcuts(bindings);
    expect(JSON.parse(localStorage.getItem(SHORTCUTS_KEY)!)).toEqual({ bindings, customActions: [] });
    expect(loadShortcuts()).toEqual(bindings);
  });

  it.each([
    ["a stored key", { key: "alt+s", enabled: true }, "alt+s"],
    ["nothing for a switched-off shortcut", { key: "alt+s", enabled: false }, null],
    ["nothing for an unbound one", { key: "", enabled: true }, null],
  ])("answers an action's key with %s", (_, binding, expected) => {
    localStorage.setItem(SHORTCUTS_KEY, stored({ screen_task: { action: "screen_task", ...binding } }));
    expect(shortcutFor("screen_task")).toBe(expected);
  });
});

describe("the actions' texts", () => {
  const i18n = createI18n("en");

  it.each(Object.keys(DEFAULT_SHORTCUTS))("name and describe %s in both languages", (action) => {
    const { name, description } = actionText(action);
    for (const language of ["en", "ru"]) {
      expect(typeof i18n.getResource(language, "translation", name)).toBe("string");
      expect(typeof i18n.getResource(language, "translation", description)).toBe("string");
    }
  });
});
