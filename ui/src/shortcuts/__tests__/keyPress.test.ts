import { describe, expect, it } from "vitest";
import { type KeyPressEvent, keyPressOf } from "../keyPress";
import { isValidShortcut } from "../rules";

const press = (code: string, key: string, modifiers: Partial<KeyPressEvent> = {}): KeyPressEvent => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...modifiers,
});
const ctrl = { ctrlKey: true };

describe("reading a key press", () => {
  it.each([
    ["a letter by its place, whatever the layout", press("KeyC", "с", ctrl), "ctrl+c"],
    ["a digit, not the character Shift makes of it", press("Digit1", "!", { ...ctrl, shiftKey: true }), "ctrl+shift+1"],
    ["an arrow", press("ArrowUp", "ArrowUp", { ...ctrl, shiftKey: true }), "ctrl+shift+up"],
    ["Enter", press("Enter", "Enter", ctrl), "ctrl+enter"],
    ["a comma", press("Comma", ",", ctrl), "ctrl+comma"],
    ["the backquote key", press("Backquote", "`", { altKey: true }), "alt+grave"],
    ["the space bar", press("Space", " ", ctrl), "ctrl+space"],
    ["a function key", press("F5", "F5", { altKey: true }), "alt+f5"],
    ["Meta as cmd", press("KeyK", "k", { metaKey: true }), "cmd+k"],
    [
      "every modifier in one order",
      press("KeyX", "X", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      "ctrl+alt+shift+cmd+x",
    ],
    ["a character when no code comes", press("", ",", ctrl), "ctrl+comma"],
    ["a named key when no code comes", press("", "ArrowDown", ctrl), "ctrl+down"],
    ["an upper-case letter when no code comes", press("", "Q", { ...ctrl, shiftKey: true }), "ctrl+shift+q"],
    ["a key no rule knows, by its name", press("Home", "Home", ctrl), "ctrl+home"],
    ["a letter without a modifier", press("KeyA", "a"), "a"],
    ["Escape with a modifier", press("Escape", "Escape", ctrl), "ctrl+escape"],
  ])("records %s", (_, event, key) => {
    expect(keyPressOf(event)).toEqual({ type: "combination", key });
  });

  it.each([
    ["Control", press("ControlLeft", "Control", ctrl)],
    ["Shift", press("ShiftRight", "Shift", { shiftKey: true })],
    ["Alt as AltGraph", press("AltRight", "AltGraph", { altKey: true })],
    ["Meta", press("MetaLeft", "Meta", { metaKey: true })],
  ])("waits on %s pressed alone", (_, event) => {
    expect(keyPressOf(event)).toEqual({ type: "modifier" });
  });

  it("gives up on Escape alone", () => {
    expect(keyPressOf(press("Escape", "Escape"))).toEqual({ type: "cancel" });
  });

  // What the recorder makes of every key the rule names must pass the rule.
  it.each([
    "Space",
    "Enter",
    "Tab",
    "Backspace",
    "Delete",
    "ArrowLeft",
    "ArrowRight",
    "Backslash",
    "Slash",
    "Period",
    "Minus",
    "Equal",
    "BracketLeft",
    "BracketRight",
    "Semicolon",
    "Quote",
    "F12",
    "Digit0",
    "KeyZ",
  ])("records %s as a valid shortcut", (code) => {
    const recorded = keyPressOf(press(code, "", ctrl));
    expect(recorded.type === "combination" && isValidShortcut(recorded.key)).toBe(true);
  });
});
