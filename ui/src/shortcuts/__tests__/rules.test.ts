import { describe, expect, it } from "vitest";
import { defaultBindings, type ShortcutBinding } from "../bindings";
import { checkShortcut, conflictsOf, isValidShortcut, shortcutProblem } from "../rules";

describe("a shortcut's validity", () => {
  it.each([
    "ctrl+a",
    "ctrl+shift+space",
    "CTRL+Shift+Up",
    "alt+f12",
    "cmd+comma",
    "shift+1",
    "ctrl+alt+shift+cmd+grave",
    "ctrl+esc",
    "ctrl+return",
    "alt+bracketleft",
    "ctrl+plus",
  ])("accepts %s", (key) => {
    expect(isValidShortcut(key)).toBe(true);
  });

  it.each([
    ["a letter alone", "a", "missing-modifier"],
    ["a modifier alone", "ctrl", "missing-modifier"],
    ["no modifier among two keys", "a+b", "missing-modifier"],
    ["the empty text", "", "missing-modifier"],
    ["super, which is not a stored modifier name", "super+a", "missing-modifier"],
    ["control plus an unknown key name", "ctrl+home", "unknown-key"],
    ["a function key past f12", "ctrl+f13", "unknown-key"],
    ["f0", "ctrl+f0", "unknown-key"],
    ["two letters as the main key", "ctrl+ab", "unknown-key"],
    ["a non-Latin letter", "ctrl+ф", "unknown-key"],
    ["modifiers without a main key", "ctrl+shift", "unknown-key"],
    ["an empty part", "ctrl++", "unknown-key"],
    ["a main key before a modifier", "ctrl+a+shift", "unknown-key"],
  ])("refuses %s (%s)", (_, key, problem) => {
    expect(shortcutProblem(key)).toBe(problem);
    expect(isValidShortcut(key)).toBe(false);
  });
});

const set = (...bindings: [string, string, boolean][]): Record<string, ShortcutBinding> =>
  Object.fromEntries(bindings.map(([action, key, enabled]) => [action, { action, key, enabled }]));

describe("clashing shortcuts", () => {
  it("have none among the defaults", () => {
    expect(conflictsOf(defaultBindings())).toEqual({});
  });

  it.each([
    [
      "names each of two enabled actions to the other, whatever the letter case",
      set(["a", "ctrl+shift+s", true], ["b", "Ctrl+Shift+S", true], ["c", "ctrl+shift+c", true]),
      { a: ["b"], b: ["a"] },
    ],
    [
      "sees the same modifiers in another order",
      set(["a", "shift+ctrl+s", true], ["b", "ctrl+shift+s", true]),
      { a: ["b"], b: ["a"] },
    ],
    [
      "counts only enabled others: a switched-off action clashes with nobody, but is told whom it would",
      set(["a", "ctrl+k", true], ["b", "ctrl+k", false]),
      { b: ["a"] },
    ],
    ["never sees unbound actions as clashing", set(["a", "", true], ["b", "", true]), {}],
    [
      "lists every other action on the key",
      set(["a", "alt+x", true], ["b", "alt+x", true], ["c", "alt+x", true]),
      { a: ["b", "c"], b: ["a", "c"], c: ["a", "b"] },
    ],
  ])("%s", (_, bindings, expected) => {
    expect(conflictsOf(bindings)).toEqual(expected);
  });
});

describe("checking a new key for an action", () => {
  const bindings = set(["a", "ctrl+k", true], ["b", "ctrl+j", true], ["c", "ctrl+l", false]);

  it.each([
    ["its own current key", "a", "ctrl+k", null],
    ["a free key", "a", "alt+k", null],
    ["the key of a switched-off action", "a", "ctrl+l", null],
    ["another enabled action's key", "a", "CTRL+J", { conflicts: ["b"] }],
    ["a taken key for a switched-off action", "c", "ctrl+j", { conflicts: ["b"] }],
    ["a key that breaks the rule, before any clash", "a", "j", { problem: "missing-modifier" }],
  ])("%s", (_, action, key, expected) => {
    expect(checkShortcut(bindings, action, key)).toEqual(expected);
  });
});
