import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../i18n";
import type { ScreenTask } from "../../screen";
import { ScreenTaskView } from "../ScreenTaskView";

afterEach(cleanup);

const revision = (number: number) => ({
  revision: number,
  requestId: `req-${number}`,
  createdAt: "2026-12-16T08:00:00.000Z",
  fullText: `ИДЕЯ: version ${number}`,
  change: number === 1 ? { action: "initial" as const } : { action: "alternate" as const },
});

const DONE: ScreenTask = {
  episode: 1_000_000_001,
  comment: "find the bug",
  task: "auto",
  frameCount: 1,
  status: "done",
  text: "ИДЕЯ: version 1",
  target: { ownerId: "acc-1", sessionId: null, artifactId: "a1" },
  revisions: [revision(1)],
  selected: 1,
  newVersion: null,
  refining: null,
  failure: null,
  retryable: false,
  saving: false,
  saveFailed: false,
  refinable: true,
};

function show(task: Partial<ScreenTask>, { accepts = true } = {}) {
  const operations = {
    holdScreenTask: vi.fn(),
    reviseScreen: vi.fn(() => accepts),
    cancelScreenRevision: vi.fn(),
    retryScreenGeneration: vi.fn(),
    retryScreenSave: vi.fn(),
    selectScreenRevision: vi.fn(),
  };
  render(
    <I18nextProvider i18n={createI18n("en")}>
      <ScreenTaskView task={{ ...DONE, ...task }} question="find the bug" operations={operations} />
    </I18nextProvider>,
  );
  return operations;
}

const status = () => screen.queryByTestId("overlay-shot-status");

describe("a screen task's card", () => {
  it.each([
    ["reading the picture", { status: "loading", refinable: false }, "overlay.hint.shot.reading", null, null],
    ["writing the solution", { status: "streaming", refinable: false }, "overlay.hint.shot.thinking", null, null],
    [
      "a failed solution worth another try",
      { status: "failed", retryable: true, refinable: false },
      "overlay.hint.shot.failed",
      "Retry",
      "retryScreenGeneration",
    ],
    [
      "a failed solution that would fail again",
      { status: "failed", refinable: false },
      "overlay.hint.shot.failed",
      null,
      null,
    ],
    [
      "a refinement being written",
      { refining: { action: "alternate" }, refinable: false },
      "overlay.hint.screenRevision.refining",
      "Cancel the update",
      "cancelScreenRevision",
    ],
    [
      "a failed refinement",
      { failure: { action: "clarify", text: "in O(n)" }, retryable: true },
      "overlay.hint.screenRevision.updateFailed",
      "Retry",
      "retryScreenGeneration",
    ],
    ["a revision being saved", { saving: true, refinable: false }, "overlay.hint.screenRevision.saving", null, null],
    [
      "a revision that could not be saved",
      { saveFailed: true, refinable: false },
      "overlay.hint.screenRevision.saveFailed",
      "Try saving again",
      "retryScreenSave",
    ],
  ] as const)("says how %s goes, with what the user can do", (_, task, key, button, operation) => {
    const operations = show(task as Partial<ScreenTask>);
    expect(status()?.dataset.status).toBe(key);
    const action = status()?.querySelector("button") ?? null;
    expect(action?.textContent ?? null).toBe(button);
    if (!action || !operation) return;
    fireEvent.click(action);
    expect(operations[operation]).toHaveBeenCalledTimes(1);
  });

  it("shows no status for a solution saved and done", () => {
    show({});
    expect(status()).toBeNull();
    expect(screen.getByTestId("answer-view").dataset.revision).toBe("1");
  });
});

describe("refining a solution", () => {
  it("holds the task while the user writes, and sends the clarification", async () => {
    const operations = show({});
    fireEvent.click(screen.getByText("Refine the solution"));
    expect(operations.holdScreenTask).toHaveBeenCalledWith(DONE.episode);
    const send = screen.getByTestId("overlay-shot-send") as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.change(screen.getByTestId("overlay-shot-clarification"), { target: { value: "in O(n) memory" } });
    await act(async () => fireEvent.click(send));
    expect(operations.reviseScreen).toHaveBeenCalledWith(DONE.episode, { action: "clarify", text: "in O(n) memory" });
    expect(screen.queryByTestId("overlay-shot-refine-form")).toBeNull();
  });

  it("asks for another approach, and keeps the form when the task cannot be refined now", () => {
    const operations = show({}, { accepts: false });
    fireEvent.click(screen.getByTestId("overlay-shot-refine"));
    fireEvent.click(screen.getByTestId("overlay-shot-alternative"));
    expect(operations.reviseScreen).toHaveBeenCalledWith(DONE.episode, { action: "alternate" });
    expect(screen.getByTestId("overlay-shot-refine-form")).toBeTruthy();
  });

  it("offers no refinement while one cannot be asked", () => {
    show({ refinable: false });
    expect(screen.queryByTestId("overlay-shot-refine")).toBeNull();
  });
});

describe("versions of a solution", () => {
  it("switches between versions and opens one that arrived while another was shown", () => {
    const operations = show({ revisions: [revision(1), revision(2), revision(3)], selected: 1, newVersion: 3 });
    expect(screen.getByText("Refine the latest version")).toBeTruthy();
    fireEvent.change(screen.getByTestId("overlay-shot-version"), { target: { value: "2" } });
    expect(operations.selectScreenRevision).toHaveBeenCalledWith(DONE.episode, 2);
    fireEvent.click(screen.getByTestId("overlay-shot-open-version"));
    expect(operations.selectScreenRevision).toHaveBeenLastCalledWith(DONE.episode, 3);
  });

  it("has no version list for a single solution", () => {
    show({});
    expect(screen.queryByTestId("overlay-shot-version")).toBeNull();
  });
});

describe("the summary of a solution", () => {
  const summary = () => screen.queryByTestId("overlay-shot-summary")?.textContent ?? null;

  it.each([
    ["a solution: its idea and complexity", { text: "ИДЕЯ: стек\nСЛОЖНОСТЬ: O(n)" }, "стек · O(n)"],
    [
      "free text: its first two lines",
      { text: "## Разбор\n**Цикл** не завершится\n- `i` не растёт" },
      "Разбор · Цикл не завершится",
    ],
    ["code alone: none", { text: "```py\nx = 1\n```" }, null],
    ["nothing written yet: none", { status: "loading", text: "" }, null],
  ] as const)("heads the card for %s", (_, task, shown) => {
    show({ ...task, revisions: [] } as Partial<ScreenTask>);
    expect(summary()).toBe(shown);
  });
});
