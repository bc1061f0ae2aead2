import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../../i18n";
import { PracticeSet } from "../PracticeSet";
import type { PracticeAssessment } from "../reviewApi";
import { deferred, failure, fakeCall, practice, type Route } from "./fakes";

createI18n("en");
afterEach(cleanup);

const twoQuestions = practice({
  items: [
    ...practice().items,
    {
      id: "p2",
      theme: "Motivation",
      kind: "similar",
      question: "Why this team?",
      focus: [],
      source_question_id: "q2",
    },
  ],
});

function mount(routes: Record<string, Route>) {
  const fake = fakeCall(routes);
  const onDraftChange = vi.fn();
  const onReload = vi.fn();
  render(
    <PracticeSet
      call={fake.call}
      sessionId="s1"
      practice={twoQuestions}
      canAssess
      regenerating={false}
      onRegenerate={() => undefined}
      onDraftChange={onDraftChange}
      onReload={onReload}
    />,
  );
  const [first, second] = screen.getAllByTestId("practice-item");
  return { ...fake, first, second, onDraftChange, onReload };
}

const type = (card: HTMLElement, answer: string) =>
  fireEvent.change(within(card).getByTestId("practice-answer"), { target: { value: answer } });
const check = (card: HTMLElement) => act(async () => void fireEvent.click(within(card).getByTestId("practice-check")));

const ASSESS = "POST /api/sessions/s1/debrief/practice";

describe("a practice set", () => {
  it("checks an answer and shows its assessment", async () => {
    const assessment = deferred<{ assessment: PracticeAssessment }>();
    const { first, sent, onDraftChange } = mount({ [`${ASSESS}/p1/assess`]: () => assessment.promise });
    expect(first.textContent).toContain("Same question · Impact");
    expect(first.textContent).toContain("the result in numbers");

    type(first, "I cut the invoice run from 6 hours to 20 minutes");
    expect(onDraftChange).toHaveBeenLastCalledWith(true);
    await check(first);
    expect(within(first).getByTestId("practice-check").textContent).toBe("Checking…");
    expect(sent[0].body).toEqual({
      answer: "I cut the invoice run from 6 hours to 20 minutes",
      practice_created_at: twoQuestions.created_at,
    });

    await act(async () =>
      assessment.resolve({
        assessment: {
          score: 7.4,
          verdict: "better",
          worked: "A number up front",
          missing: "Your own part",
          better: "Start with the outcome, then your role",
          cv_refs: ["Billing rewrite, 2024"],
        },
      }),
    );
    const result = within(first).getByTestId("practice-result");
    expect(within(result).getByTestId("practice-score").textContent).toBe("Score: 7 of 10");
    expect(within(result).getByTestId("practice-verdict").textContent).toBe("Better than last time");
    for (const text of ["What worked", "A number up front", "Still missing", "Your own part", "A strong answer"])
      expect(result.textContent).toContain(text);
    expect(result.textContent).toContain("Billing rewrite, 2024");
    expect(onDraftChange).toHaveBeenLastCalledWith(false);

    await act(async () => void fireEvent.click(within(first).getByTestId("practice-answer-again")));
    expect((within(first).getByTestId("practice-answer") as HTMLTextAreaElement).value).toBe("");
  });

  it("says when the set was replaced meanwhile and opens the new one", async () => {
    const { second, onReload } = mount({
      [`${ASSESS}/p2/assess`]: failure(409, "Practice set changed", "practice_set_changed"),
    });
    type(second, "Because of the product");
    await check(second);
    expect(screen.getByTestId("practice-set-updated").textContent).toContain("The question set was updated");
    expect((within(second).getByTestId("practice-check") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => void fireEvent.click(screen.getByTestId("practice-open-updated")));
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the day's limit", failure(429, "Too many"), "You've used today's assessments"],
    ["an invalid assessment", () => ({ assessment: { score: 12 } }), "Something went wrong"],
  ])("names %s under the answer", async (_case, route, message) => {
    const { first } = mount({ [`${ASSESS}/p1/assess`]: route });
    type(first, "An answer");
    await check(first);
    expect(within(first).getByTestId("practice-error").textContent).toBe(message);
  });

  it("refuses an answer over 4,000 characters before checking", () => {
    const { first, sent } = mount({});
    type(first, "a".repeat(4001));
    expect(within(first).getByTestId("practice-too-long").textContent).toBe("The answer is too long");
    expect((within(first).getByTestId("practice-check") as HTMLButtonElement).disabled).toBe(true);
    type(first, "a".repeat(4000));
    expect(within(first).queryByTestId("practice-too-long")).toBeNull();
    expect(sent).toEqual([]);
  });
});
