import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import en from "../en.json";
import ru from "../ru.json";
import { createI18n } from "../i18n";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const flat = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") flat.set(key, value);
    else for (const [inner, text] of flatten(value, key)) flat.set(inner, text);
  }
  return flat;
}

const flatRu = flatten(ru);
const flatEn = flatten(en);
const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();

describe("the dictionaries", () => {
  it("hold exactly the interface's key list, the same in both languages", () => {
    const expected = readFileSync(join(__dirname, "keys.txt"), "utf8").split("\n").filter(Boolean).sort();
    expect(expected).toHaveLength(941);
    expect([...flatRu.keys()].sort()).toEqual(expected);
    expect([...flatEn.keys()].sort()).toEqual(expected);
  });

  it("use the same placeholders in both languages", () => {
    const differing = [...flatRu].filter(
      ([key, text]) => placeholders(text).join() !== placeholders(flatEn.get(key)!).join(),
    );
    expect(differing).toEqual([]);
  });

  it("have all four plural forms wherever a key is plural", () => {
    const plurals = new Set(
      [...flatRu.keys()].filter((key) => /_(one|few|many|other)$/.test(key)).map((key) => key.replace(/_\w+$/, "")),
    );
    expect(plurals.size).toBeGreaterThan(0);
    for (const base of plurals) {
      for (const form of ["one", "few", "many", "other"]) {
        expect(flatRu.has(`${base}_${form}`), `${base}_${form}`).toBe(true);
        expect(flatEn.has(`${base}_${form}`), `${base}_${form}`).toBe(true);
      }
    }
  });

  it("speak as the assistant in the first person with feminine forms", () => {
    expect(flatRu.get("overlay.hint.status.misheard")).toBe("Не расслышала — переспросите");
    expect(flatRu.get("overlay.hint.status.ready")).toBe("Готова к разговору");
  });
});

describe("translation", () => {
  it("chooses Russian plural forms by the count and English ones by one/other", () => {
    const ru = createI18n("ru");
    expect([1, 3, 5, 21, 22, 11].map((count) => ru.t("session.list.count", { count }))).toEqual([
      "1 встреча",
      "3 встречи",
      "5 встреч",
      "21 встреча",
      "22 встречи",
      "11 встреч",
    ]);
    const en = createI18n("en");
    expect([1, 2].map((count) => en.t("session.list.count", { count }))).toEqual(["1 meeting", "2 meetings"]);
  });

  it("inserts values unescaped and falls back to Russian for a missing English text", () => {
    const en = createI18n("en");
    expect(en.t("overlay.hint.status.readyWith", { profile: "<Acme & Co>" })).toBe("Ready · <Acme & Co>");
    en.addResource("ru", "translation", "only.russian", "Только по-русски");
    expect(en.t("only.russian")).toBe("Только по-русски");
  });
});
