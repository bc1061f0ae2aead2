import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, afterEach, describe, expect, it, vi } from "vitest";
import { createI18n, type Language } from "../../i18n";
import { AnswerView, type AnswerViewProps } from "../AnswerView";
import { loadMarkdownRenderer } from "../../shell/markdown";

// Answers render as Markdown once its renderer has loaded, as the overlay has it after its first paint.
beforeAll(() => loadMarkdownRenderer());

afterEach(cleanup);

function show(props: Partial<AnswerViewProps>, language: Language = "en") {
  return render(
    <I18nextProvider i18n={createI18n(language)}>
      <AnswerView question="What is a closure?" answer="A function **with** its scope." state="confirmed" {...props} />
    </I18nextProvider>,
  );
}

const refineButtons = () => screen.queryAllByRole("button").map((button) => button.textContent);

describe("AnswerView", () => {
  it("shows the question, the answer as Markdown and its state", () => {
    show({ state: "provisional" });
    expect(screen.getByTestId("answer-question").textContent).toBe("What is a closure?");
    expect(screen.getByTestId("answer-text").querySelector("strong")?.textContent).toBe("with");
    expect(screen.getByTestId("answer-view").dataset.state).toBe("provisional");
    expect(screen.getByTestId("answer-text").getAttribute("aria-busy")).toBe("true");

    cleanup();
    show({ question: "  " });
    expect(screen.queryByTestId("answer-question")).toBeNull();
    expect(screen.getByTestId("answer-text").getAttribute("aria-busy")).toBe("false");
  });

  it.each<[string, Partial<AnswerViewProps>, Language, string | null]>([
    ["rounded", { kind: "prose", firstTokenMs: 412.6 }, "en", "413 ms"],
    ["in the interface language", { kind: "skeleton", firstTokenMs: 88 }, "ru", "88 мс"],
    ["not for a design answer", { kind: "design", firstTokenMs: 412 }, "en", null],
    ["not when unknown", { kind: "prose", firstTokenMs: null }, "en", null],
  ])("shows the first-token latency %s", (_, props, language, expected) => {
    show(props, language);
    expect(screen.queryByTestId("answer-latency")?.textContent.replace(/\s/g, " ") ?? null).toBe(expected);
  });

  it.each<[string, Partial<AnswerViewProps>]>([
    ["without a way to refine", { state: "confirmed" }],
    ["while the answer is provisional", { state: "provisional", onRefine: () => {} }],
  ])("offers no re-wording %s", (_, props) => {
    show(props);
    expect(refineButtons()).toEqual([]);
  });

  it("re-words a confirmed answer on request, and waits while a re-wording runs", () => {
    const onRefine = vi.fn();
    const { rerender } = show({ onRefine });
    expect(screen.getByRole("group", { name: "Rewrite the answer" })).toBeTruthy();
    expect(refineButtons()).toEqual(["Shorter", "Deeper", "Another way"]);
    fireEvent.click(screen.getByTestId("answer-refine-deeper"));
    expect(onRefine).toHaveBeenCalledExactlyOnceWith("deeper");

    rerender(
      <I18nextProvider i18n={createI18n("en")}>
        <AnswerView question="Q" answer="A" state="confirmed" onRefine={onRefine} refining />
      </I18nextProvider>,
    );
    fireEvent.click(screen.getByTestId("answer-refine-shorter"));
    expect(onRefine).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("group").textContent).toContain("Rewriting…");
  });

  it.each([
    ["failed", "Couldn't rewrite the answer"],
    ["unsupported", "The service can't rewrite answers yet"],
  ] as const)("shows the %s notice", (notice, text) => {
    show({ notice });
    expect(screen.getByTestId("answer-notice").textContent).toBe(text);
  });
});
