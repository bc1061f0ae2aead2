import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../../account";
import { createI18n } from "../../../i18n";
import { DebriefTab } from "../DebriefTab";
import type { Debrief, Mark } from "../reviewApi";
import { debrief, debriefItem, deferred, failure, fakeCall, practice, type Route } from "./fakes";

const signedIn = vi.hoisted(() => ({ call: null as ServiceCall | null }));
vi.mock("../../../account", () => ({ useAccount: () => ({ call: signedIn.call, account: { id: "acc-1" } }) }));

createI18n("en");
afterEach(cleanup);

const DEBRIEF = "/api/sessions/s1/debrief";

async function mount(routes: Record<string, Route>) {
  const fake = fakeCall(routes);
  signedIn.call = fake.call;
  render(<DebriefTab sessionId="s1" />);
  await screen.findByTestId("review-debrief");
  return fake;
}

const click = (element: HTMLElement) => act(async () => void fireEvent.click(element));
const itemCard = (question: string) =>
  screen.getAllByTestId("review-item").find((card) => card.textContent?.includes(question)) as HTMLElement;

describe("the debrief tab", () => {
  it("saves marks, grades with progress shown, and shows the grading", async () => {
    let stored = debrief({
      items: [debriefItem(), debriefItem({ id: "q2", question: "Why us?", hint: null, candidate_answer: null })],
    });
    let marksFail = false;
    const grading = deferred<Debrief>();
    const { sent } = await mount({
      [`GET ${DEBRIEF}`]: () => stored,
      [`PUT ${DEBRIEF}/marks`]: (body) => {
        if (marksFail) failure(500)(body);
        const marks = (body as { marks: Record<string, Mark | null> }).marks;
        stored = { ...stored, items: stored.items.map((item) => ({ ...item, mark: marks[item.id] ?? item.mark })) };
        return stored;
      },
      [`POST ${DEBRIEF}/grade`]: () => grading.promise,
    });

    const second = itemCard("Why us?");
    expect(within(second).getByText("No hint was shown")).toBeTruthy();
    expect(within(second).getByText("Your answer wasn't recorded")).toBeTruthy();

    const weak = within(itemCard("Tell me about a hard project")).getByTestId("review-mark-weak");
    await click(weak);
    expect(sent.at(-1)).toMatchObject({ method: "PUT", body: { marks: { q1: "weak" } } });
    expect(weak.getAttribute("aria-pressed")).toBe("true");

    // Choosing the same mark again takes it back; a failed save says so and keeps the mark shown.
    marksFail = true;
    await click(weak);
    expect(sent.at(-1)?.body).toEqual({ marks: { q1: null } });
    expect(within(itemCard("Tell me about a hard project")).getByTestId("review-mark-error").textContent).toBe(
      "Couldn't save the mark",
    );
    expect(weak.getAttribute("aria-pressed")).toBe("true");

    const gradeButton = screen.getByTestId("review-grade");
    expect(gradeButton.textContent).toBe("Grade");
    await click(gradeButton);
    expect(gradeButton.textContent).toBe("Grading…");
    expect((gradeButton as HTMLButtonElement).disabled).toBe(true);
    expect((weak as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("I compare your answer with what I suggested")).toBeTruthy();

    await act(async () =>
      grading.resolve({
        ...stored,
        graded_at: "2026-12-15T20:00:00.000Z",
        summary: "Solid on impact, thin on motivation.",
        weak_spots: [{ theme: "Motivation", why: "No link to the company", question_ids: ["q2"] }],
        items: stored.items.map((item) => ({
          ...item,
          note: { good: "Clear result", missing: "The numbers", better: "", cv_refs: ["Billing rewrite, 2024"] },
        })),
      }),
    );
    expect(gradeButton.textContent).toBe("Grade again");
    expect(screen.getByTestId("review-summary").textContent).toBe("Solid on impact, thin on motivation.");
    expect(screen.getByTestId("review-weak-spots").textContent).toContain("Motivation — No link to the company");
    expect(screen.getByTestId("review-ai-note").textContent).toContain("prepared by the assistant");
    const note = within(itemCard("Tell me about a hard project")).getByTestId("review-note");
    expect(note.textContent).toContain("GoodClear result");
    expect(note.textContent).toContain("MissingThe numbers");
    expect(note.textContent).not.toContain("Could be stronger");
    expect(note.textContent).toContain("Billing rewrite, 2024");
  });

  it.each([
    [
      "a meeting with nothing to grade",
      failure(422, "Nothing", "debrief_empty"),
      "The meeting has no questions to review",
    ],
    ["the day's limit", failure(429, "Too many"), "You've used today's reviews"],
    ["a failing service", failure(502, "Bad gateway"), "Couldn't prepare the review"],
  ])("names %s when grading fails", async (_case, route, message) => {
    await mount({ [`GET ${DEBRIEF}`]: () => debrief(), [`POST ${DEBRIEF}/grade`]: route });
    await click(screen.getByTestId("review-grade"));
    expect(screen.getByTestId("review-action-error").textContent).toBe(message);
    expect(screen.getByTestId("review-grade").textContent).toBe("Grade");
  });

  it("asks before a new practice set replaces an answer being typed", async () => {
    const first = practice();
    const next = practice({
      created_at: "2026-12-15T21:00:00.000Z",
      items: [{ ...first.items[0], id: "p2", question: "Walk me through a failure" }],
    });
    const { sent } = await mount({
      [`GET ${DEBRIEF}`]: () => debrief({ practice: first }),
      [`POST ${DEBRIEF}/practice`]: () => debrief({ practice: next }),
    });
    fireEvent.change(screen.getByTestId("practice-answer"), { target: { value: "I would start with" } });

    await click(screen.getByTestId("practice-regenerate"));
    expect(screen.getByTestId("practice-replace").textContent).toContain("Your draft answer will be lost");
    await click(screen.getByTestId("practice-replace-cancel"));
    expect(screen.queryByTestId("practice-replace")).toBeNull();
    expect(sent.filter((request) => request.method === "POST")).toEqual([]);

    await click(within(itemCard("Tell me about a hard project")).getByTestId("review-practice-item"));
    await click(screen.getByTestId("practice-replace-confirm"));
    expect(sent.at(-1)).toMatchObject({ method: "POST", body: { source_question_id: "q1" } });
    expect(screen.getByText("Walk me through a failure")).toBeTruthy();
    expect((screen.getByTestId("practice-answer") as HTMLTextAreaElement).value).toBe("");
  });

  it("offers a retry when the debrief does not load, and says when there is nothing to review", async () => {
    let answer: Route = failure(500);
    signedIn.call = fakeCall({ [`GET ${DEBRIEF}`]: (body) => answer(body) }).call;
    render(<DebriefTab sessionId="s1" />);
    expect((await screen.findByTestId("review-load-error")).textContent).toContain("Something went wrong");
    answer = () => debrief({ items: [] });
    await click(screen.getByTestId("review-retry"));
    expect(screen.getByTestId("review-empty").textContent).toBe("Nothing to review yet");
  });
});
