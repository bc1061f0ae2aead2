// A key press in the page turned into the text form of a shortcut ("ctrl+shift+up").
//
// The physical key (`code`) is read first: it names the same key whatever the keyboard layout, so
// Ctrl+C pressed with a Russian layout records "ctrl+c", and Shift+1 records "shift+1", not "!".
// The character (`key`) is the fallback for presses that come without a code.
//
// Meta records "cmd", the stored name of the Command key; on Linux the native side reads it as the Super key.

/** The fields of a KeyboardEvent that the recorder reads. */
export type KeyPressEvent = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

/** A modifier alone (keep waiting), Escape alone (give up), or a whole combination. */
export type KeyPress = { type: "modifier" } | { type: "cancel" } | { type: "combination"; key: string };

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper"]);

// Each named part with the codes and characters that produce it.
const NAMED_PARTS: Record<string, string[]> = {
  space: ["Space", " "],
  enter: ["Enter"],
  tab: ["Tab"],
  backspace: ["Backspace"],
  delete: ["Delete"],
  escape: ["Escape"],
  up: ["ArrowUp"],
  down: ["ArrowDown"],
  left: ["ArrowLeft"],
  right: ["ArrowRight"],
  backslash: ["Backslash", "\\"],
  slash: ["Slash", "/"],
  comma: ["Comma", ","],
  period: ["Period", "."],
  minus: ["Minus", "-"],
  equal: ["Equal", "="],
  plus: ["+"],
  bracketleft: ["BracketLeft", "["],
  bracketright: ["BracketRight", "]"],
  semicolon: ["Semicolon", ";"],
  quote: ["Quote", "'"],
  grave: ["Backquote", "`"],
};
const PART_OF = new Map(Object.entries(NAMED_PARTS).flatMap(([part, names]) => names.map((name) => [name, part])));

function partOfCode(code: string): string | undefined {
  const match = /^(?:Key([A-Z])|Digit([0-9])|(F\d{1,2}))$/.exec(code);
  if (match) return (match[1] ?? match[2] ?? match[3]).toLowerCase();
  return PART_OF.get(code);
}

function partOfKey(key: string): string | undefined {
  if (/^[a-z0-9]$/i.test(key) || /^F\d{1,2}$/.test(key)) return key.toLowerCase();
  return PART_OF.get(key);
}

// A key no rule knows keeps a readable name ("home", "numpad1") so the page can say it won't do.
function mainPart({ code, key }: KeyPressEvent): string {
  return partOfCode(code) ?? partOfKey(key) ?? (code || key).toLowerCase();
}

export function keyPressOf(event: KeyPressEvent): KeyPress {
  if (MODIFIER_KEYS.has(event.key) || /^(Control|Shift|Alt|Meta|OS)(Left|Right)$/.test(event.code)) {
    return { type: "modifier" };
  }
  const modifiers = [
    event.ctrlKey && "ctrl",
    event.altKey && "alt",
    event.shiftKey && "shift",
    event.metaKey && "cmd",
  ].filter((part): part is string => Boolean(part));
  const main = mainPart(event);
  if (main === "escape" && modifiers.length === 0) return { type: "cancel" };
  return { type: "combination", key: [...modifiers, main].join("+") };
}
