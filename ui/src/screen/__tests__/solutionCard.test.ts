import { describe, expect, it } from "vitest";
import { parseSolutionCard, type SolutionCard } from "../solutionCard";

const NO_SECTIONS = { plan: [], checks: [], tests: [], why: [] };

describe("parseSolutionCard", () => {
  it("reads a full solution: preamble, code, every section and its list markers", () => {
    const text = [
      "Классическая задача на два указателя.",
      "",
      "ИДЕЯ: идём с двух концов",
      "ПЛАН:",
      "1. ставим l и r",
      "2) сдвигаем меньший",
      "- считаем площадь",
      "• берём максимум",
      "ИНВАРИАНТ: ответ не лежит левее l",
      "СЛОЖНОСТЬ: O(n) по времени, O(1) по памяти",
      "```python",
      "def area(h):",
      "    l, r = 0, len(h) - 1",
      "```",
      "ПРОВЕРИТЬ: пустой массив · один элемент ·равные высоты",
      "УТОЧНИТЬ: могут ли высоты быть",
      "отрицательными?",
      "ТЕСТЫ: [1,1] → 1 · [1,8,6,2] → 8",
    ].join("\n");

    expect(parseSolutionCard(text, "auto")).toEqual<SolutionCard>({
      kind: "solve",
      freeForm: false,
      preamble: ["Классическая задача на два указателя."],
      code: { text: "def area(h):\n    l, r = 0, len(h) - 1", language: "Python 3", complete: true },
      sections: {
        idea: "идём с двух концов",
        plan: ["ставим l и r", "сдвигаем меньший", "считаем площадь", "берём максимум"],
        invariant: "ответ не лежит левее l",
        complexity: "O(n) по времени, O(1) по памяти",
        checks: ["пустой массив", "один элемент", "равные высоты"],
        clarify: "могут ли высоты быть отрицательными?",
        tests: ["[1,1] → 1", "[1,8,6,2] → 8"],
        why: [],
      },
      summary: ["идём с двух концов", "O(n) по времени, O(1) по памяти"],
    });
  });

  it.each([
    ["py", "```py\nx = 1\n```", "Python 3"],
    ["Python3 in capitals", "```Python3\nx = 1\n```", "Python 3"],
    ["golang", "```golang\nx := 1\n```", "Go"],
    ["cpp", "```cpp\nint x;\n```", "C++"],
    ["csharp", "```csharp\nvar x = 1;\n```", "C#"],
    ["ts", "```ts\nlet x = 1;\n```", "TypeScript"],
    ["an unknown name, as written", "```Haskell\nx = 1\n```", "Haskell"],
    ["a name that only an object has", "```constructor\nx\n```", "constructor"],
    ["no name", "```\nx = 1\n```", "Python 3"],
    ["ЯЗЫК over the fence", "ЯЗЫК: Kotlin\n```java\nval x = 1\n```", "Kotlin"],
    ["ЯЗЫК through the name map", "```js\nx = 1\n```\n**ЯЗЫК:** golang", "Go"],
  ])("names the language for %s", (_, text, language) => {
    expect(parseSolutionCard(text, "auto").code?.language).toBe(language);
  });

  it.each([
    ["still streaming", "ИДЕЯ: x\n```go\nfunc f() {\n\treturn", { text: "func f() {\n\treturn", complete: false }],
    ["just opened", "ИДЕЯ: x\n```go", { text: "", complete: false }],
    ["closed by a tilde fence of its own", "~~~go\nfunc f()\n~~~", { text: "func f()", complete: true }],
    ["holding a shorter fence", "````go\ns := `\n```\n`\n````", { text: "s := `\n```\n`", complete: true }],
    ["closed by another kind of fence only", "```go\nf()\n~~~", { text: "f()\n~~~", complete: false }],
  ])("reads a code block %s", (_, text, code) => {
    expect(parseSolutionCard(text, "auto").code).toEqual({ ...code, language: "Go" });
  });

  it("takes only the first block as code and reads on after it", () => {
    const card = parseSolutionCard("```py\na\n```\nСЛОЖНОСТЬ: O(1)\n```py\nb\n```", "auto");
    expect(card.code).toEqual({ text: "a", language: "Python 3", complete: true });
    expect(card.sections.complexity).toMatch(/^O\(1\)/u);
  });

  it.each<[string, string, Partial<SolutionCard["sections"]>]>([
    ["bold around the header", "**ИДЕЯ:** два указателя", { idea: "два указателя" }],
    ["bold around the whole line", "**ИДЕЯ: два указателя**", { idea: "два указателя" }],
    ["underscores and ticks", "__`ИДЕЯ`__: два указателя", { idea: "два указателя" }],
    ["code ticks in the text", "ИДЕЯ: вызвать `__init__` один раз", { idea: "вызвать __init__ один раз" }],
    ["the misspelt checks header", "ПРОВЕРИТТЬ: n = 0·n = 1", { checks: ["n = 0", "n = 1"] }],
    ["checks as a list below", "ПРОВЕРИТЬ:\n- n = 0\n- n = 1", { checks: ["n = 0", "n = 1"] }],
    ["tests split only at a spaced dot", "ТЕСТЫ: a·b · c", { tests: ["a·b", "c"] }],
    ["a header seen twice", "ИДЕЯ: раз\nИДЕЯ: два", { idea: "раз два" }],
    ["a header with nothing yet", "ИДЕЯ:", { idea: "" }],
  ])("reads %s", (_, text, sections) => {
    expect(parseSolutionCard(text, "auto").sections).toEqual({ ...NO_SECTIONS, ...sections });
  });

  it.each([
    ["a lower-case header", "Идея: два указателя"],
    ["a header in the middle of a line", "Моя ИДЕЯ: два указателя"],
    ["a header without its colon", "ИДЕЯ два указателя"],
  ])("keeps %s as free text", (_, text) => {
    expect(parseSolutionCard(text, "auto")).toMatchObject({ freeForm: true, preamble: [text] });
  });

  it("reads an output answer: its lines kept, its reasons as a list", () => {
    const text = "ОТВЕТ:\n[1, 2]\n[1, 2]\n\nПОЧЕМУ:\n1. список изменяемый\n2. значение по умолчанию общее";
    expect(parseSolutionCard(text, "auto")).toEqual<SolutionCard>({
      kind: "output",
      freeForm: false,
      preamble: [],
      code: null,
      sections: { ...NO_SECTIONS, answer: "[1, 2]\n[1, 2]", why: ["список изменяемый", "значение по умолчанию общее"] },
      summary: ["[1, 2]", "список изменяемый"],
    });
  });

  it.each<[string, string, "output" | "auto", SolutionCard["kind"]]>([
    ["a solution asked what it prints", "ИДЕЯ: x\n```py\nprint(1)\n```", "output", "output"],
    ["a solution", "ИДЕЯ: x\n```py\nprint(1)\n```", "auto", "solve"],
    ["an answer without an idea", "ОТВЕТ: 3", "auto", "output"],
    ["an answer with an idea", "ИДЕЯ: x\nОТВЕТ: 3", "auto", "solve"],
    ["code alone", "```py\nprint(1)\n```", "auto", "solve"],
    ["free text", "Здесь нет кода.", "auto", "output"],
  ])("makes %s a card of kind %s", (_, text, taskType, kind) => {
    expect(parseSolutionCard(text, taskType).kind).toBe(kind);
  });

  it("keeps free text whole and sums it up in its first two meaningful lines", () => {
    const text = "\n## Разбор\n\n---\n**Цикл** не завершится:\n- `i` не растёт\n\n";
    expect(parseSolutionCard(text, "auto")).toEqual<SolutionCard>({
      kind: "output",
      freeForm: true,
      preamble: ["## Разбор", "", "---", "**Цикл** не завершится:", "- `i` не растёт"],
      code: null,
      sections: NO_SECTIONS,
      summary: ["- Разбор", "- Цикл не завершится:"],
    });
  });

  it.each<[string, string, "output" | "auto", string[]]>([
    ["a solution: idea and complexity", "ИДЕЯ: стек\nСЛОЖНОСТЬ: O(n)\nТЕСТЫ: () → да", "auto", ["стек", "O(n)"]],
    [
      "a solution without complexity: idea and first test",
      "ИДЕЯ: стек\nТЕСТЫ: () → да · ( → нет",
      "auto",
      ["стек", "() → да"],
    ],
    ["an output: first answer line and first reason", "ОТВЕТ: 1\n2\nПОЧЕМУ:\n- a\n- b", "auto", ["1", "a"]],
    ["an output written as a solution: its idea", "ИДЕЯ: стек\nСЛОЖНОСТЬ: O(n)", "output", ["стек"]],
    ["code alone: nothing", "```py\nx\n```", "auto", []],
  ])("sums up %s", (_, text, taskType, summary) => {
    expect(parseSolutionCard(text, taskType).summary).toEqual(summary);
  });
});
