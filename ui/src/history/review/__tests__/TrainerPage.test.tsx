import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../../account";
import { createI18n } from "../../../i18n";
import type { MockAnswer } from "../reviewApi";
import { TrainerPage } from "../TrainerPage";
import { deferred, failure, fakeCall, type Route } from "./fakes";

const signedIn = vi.hoisted(() => ({ call: null as ServiceCall | null }));
vi.mock("../../../account", () => ({ useAccount: () => ({ call: signedIn.call, account: { id: "acc-1" } }) }));

createI18n("en");
afterEach(cleanup);

function mount(routes: Record<string, Route> | null) {
  const fake = routes ? fakeCall(routes) : null;
  signedIn.call = fake?.call ?? null;
  render(
    <MemoryRouter>
      <TrainerPage />
    </MemoryRouter>,
  );
  return fake;
}

const field = (testId: string) => screen.getByTestId(testId) as HTMLTextAreaElement;
const fill = (question: string, answer: string) => {
  fireEvent.change(field("trainer-question"), { target: { value: question } });
  fireEvent.change(field("trainer-answer"), { target: { value: answer } });
};
const submit = () => act(async () => void fireEvent.click(screen.getByTestId("trainer-submit")));

describe("the trainer", () => {
  it("assesses an answer and moves on to the follow-up", async () => {
    const assessed = deferred<Partial<MockAnswer>>();
    const fake = mount({ "POST /api/mock": () => assessed.promise });

    await submit();
    expect(screen.getByTestId("trainer-error").textContent).toBe("Enter a question and an answer");
    expect(fake?.sent).toEqual([]);

    fill(" Tell me about a conflict ", "I listened first, then we agreed on a test");
    await submit();
    expect(fake?.sent[0].body).toEqual({
      question: "Tell me about a conflict",
      answer: "I listened first, then we agreed on a test",
    });
    expect(screen.getByTestId("trainer-submit").textContent).toBe("Assessing…");

    await act(async () =>
      assessed.resolve({
        score: 12,
        assessment: "A calm, concrete answer",
        strengths: ["Concrete steps"],
        improvements: ["Say what changed after"],
        ideal_answer: "",
        follow_up: "What would you do differently?",
      }),
    );
    const result = screen.getByTestId("trainer-result");
    expect(screen.getByTestId("trainer-score").textContent).toBe("Score: 10 of 10");
    for (const text of ["A calm, concrete answer", "Concrete steps", "Say what changed after", "Follow-up question"])
      expect(result.textContent).toContain(text);
    expect(result.textContent).not.toContain("A strong answer");

    await act(async () => void fireEvent.click(screen.getByTestId("trainer-use-follow-up")));
    expect(field("trainer-question").value).toBe("What would you do differently?");
    expect(field("trainer-answer").value).toBe("");
    expect(screen.queryByTestId("trainer-result")).toBeNull();
  });

  it.each([
    ["a refused request", failure(400, "Question and answer are required"), "Enter a question and an answer"],
    ["a failing service", failure(502, "Bad gateway"), "Couldn't assess the answer"],
    ["a lost connection", () => Promise.reject(new TypeError("Failed to fetch")), "Something went wrong"],
  ])("names %s", async (_case, route, message) => {
    mount({ "POST /api/mock": route });
    fill("Why us?", "The product");
    await submit();
    expect(screen.getByTestId("trainer-error").textContent).toBe(message);
  });

  it("asks a signed-out user to sign in", () => {
    mount(null);
    expect(screen.getByTestId("trainer-guest").textContent).toContain("Practice needs an account");
    expect(screen.queryByTestId("trainer-question")).toBeNull();
  });
});
