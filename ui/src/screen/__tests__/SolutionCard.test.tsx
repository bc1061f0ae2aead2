import { cleanup, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, afterEach, describe, expect, it } from "vitest";
import { createI18n } from "../../i18n";
import { SolutionCard } from "../SolutionCard";
import { parseSolutionCard } from "../solutionCard";
import { loadMarkdownRenderer } from "../../shell/markdown";

// Answers render as Markdown once its renderer has loaded, as the overlay has it after its first paint.
beforeAll(() => loadMarkdownRenderer());

afterEach(cleanup);

function show(text: string, taskType: "output" | "auto" = "auto") {
  return render(
    <I18nextProvider i18n={createI18n("en")}>
      <SolutionCard card={parseSolutionCard(text, taskType)} />
    </I18nextProvider>,
  );
}

const SOLUTION = [
  "ИДЕЯ: hash map of seen values",
  "ПЛАН:",
  "1. walk the list",
  "2. look up the complement",
  "```py",
  "def two_sum(a, t):",
  "    seen = {}",
  "```",
  "СЛОЖНОСТЬ: O(n)",
  "ТЕСТЫ: [2,7] 9 → [0,1] · [] 0 → []",
].join("\n");

describe("SolutionCard", () => {
  it("shows a solution with its plan numbered and its code highlighted under the language's name", () => {
    show(SOLUTION);
    const card = screen.getByTestId("solution-card");
    expect(card.dataset.kind).toBe("solve");
    expect([...card.querySelectorAll("ol li")].map((step) => step.textContent)).toEqual([
      "walk the list",
      "look up the complement",
    ]);
    const code = screen.getByTestId("solution-code");
    expect(code.textContent).toContain("Python 3");
    expect(code.querySelector("pre code")?.textContent).toBe("def two_sum(a, t):\n    seen = {}\n");
    expect(code.querySelector("pre code .hljs-keyword")?.textContent).toBe("def");
    expect(card.textContent).toContain("Tests[2,7] 9 → [0,1][] 0 → []");
  });

  it("shows code still streaming, and code holding fences of its own, as one block", () => {
    show("ИДЕЯ: x\n````go\nfmt.Println(`\n```\n`)");
    const code = screen.getByTestId("solution-code");
    expect(code.getAttribute("aria-busy")).toBe("true");
    expect(code.querySelectorAll("pre")).toHaveLength(1);
    expect(code.querySelector("pre code")?.textContent).toBe("fmt.Println(`\n```\n`)\n");
  });

  it.each([
    ["a backtick", "py`thon"],
    ["a fence of its own", "go\n```"],
    ["spaces and markup", "c <b>x</b>"],
  ])("keeps the code one block when its language name holds %s", (_, language) => {
    const card = parseSolutionCard("ИДЕЯ: x\n```\nx = [a](https://e.example) *b*\n```", "auto");
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <SolutionCard card={{ ...card, code: { ...card.code!, language } }} />
      </I18nextProvider>,
    );
    const code = screen.getByTestId("solution-code");
    expect(code.querySelectorAll("pre")).toHaveLength(1);
    expect(code.querySelector("pre code")?.textContent).toBe("x = [a](https://e.example) *b*\n");
  });

  it("leads an output card with the answer, then its reasons", () => {
    show("ОТВЕТ: 3\nПОЧЕМУ:\n- the loop runs three times", "output");
    const card = screen.getByTestId("solution-card");
    expect(card.dataset.kind).toBe("output");
    expect(screen.getByTestId("solution-answer").textContent).toBe("Answer3");
    expect(card.textContent).toBe("Answer3the loop runs three times");
    expect(screen.queryByTestId("solution-code")).toBeNull();
  });

  it("shows free text as Markdown", () => {
    show("The loop **never** ends:\n\n- `i` stays 0");
    const card = screen.getByTestId("solution-card");
    expect(card.dataset.kind).toBe("output");
    expect(card.querySelector("strong")?.textContent).toBe("never");
    expect(card.querySelector("li code")?.textContent).toBe("i");
  });
});
