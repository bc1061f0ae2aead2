import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../account";
import { createI18n } from "../../i18n";
import { buildAnswerBody } from "../answerRequest";
import { ModelChoice } from "../ModelChoice";

const signedIn = vi.hoisted(() => ({ call: null as ServiceCall | null }));
vi.mock("../../account", () => ({ useAccount: () => ({ call: signedIn.call }) }));

createI18n("en");
beforeEach(() => localStorage.clear());
afterEach(cleanup);

const offering = (models: unknown) => {
  signedIn.call = (async () => ({ models })) as ServiceCall;
};

async function mount() {
  await act(async () => void render(<ModelChoice />));
}

const picker = () => screen.queryByTestId("model-choice") as HTMLSelectElement | null;
const choices = () => [...picker()!.options].map((option) => [option.value, option.textContent]);
const nextAnswer = () => buildAnswerBody({ kind: "skeleton", mode: "general", transcript: "why?" });
const nextAnswerModel = () => nextAnswer().model;

describe("the model choice", () => {
  it("offers the service's models after its default, and the choice goes with the next answers", async () => {
    offering([{ id: "fast-1", label: "Fast" }, { id: "deep-2" }]);
    await mount();
    expect(choices()).toEqual([
      ["", "System default"],
      ["fast-1", "Fast"],
      ["deep-2", "deep-2"],
    ]);
    expect(picker()!.value).toBe("");

    fireEvent.change(picker()!, { target: { value: "deep-2" } });
    expect(picker()!.value).toBe("deep-2");
    expect(nextAnswerModel()).toBe("deep-2");

    fireEvent.change(picker()!, { target: { value: "" } });
    expect(localStorage.getItem("quillora_model")).toBeNull();
    expect(nextAnswerModel()).toBeUndefined();
  });

  it("keeps showing a stored model the service no longer lists, as it is still what answers ask for", async () => {
    localStorage.setItem("quillora_model", " retired-0 ");
    offering([{ id: "fast-1", label: "Fast" }]);
    await mount();
    expect(picker()!.value).toBe("retired-0");
    expect(choices()).toContainEqual(["retired-0", "retired-0"]);
  });

  it.each([
    ["signed out", null],
    ["the service offers none", async () => ({ models: [] })],
    [
      "the list cannot be had",
      async () => {
        throw new Error("offline");
      },
    ],
  ])("shows nothing when %s", async (_, call) => {
    signedIn.call = call as ServiceCall | null;
    await mount();
    expect(picker()).toBeNull();
  });
});

describe("the reasoning level", () => {
  const levels = () => screen.getByTestId("reasoning-choice") as HTMLSelectElement;

  it("offers the three levels, signed out too, and the choice goes with the next answers", async () => {
    signedIn.call = null;
    await mount();
    expect([...levels().options].map((option) => [option.value, option.textContent])).toEqual([
      ["speed", "Faster"],
      ["balance", "Balanced"],
      ["accuracy", "More accurate"],
    ]);
    expect(levels().value).toBe("balance");

    fireEvent.change(levels(), { target: { value: "accuracy" } });
    expect(levels().value).toBe("accuracy");
    expect(nextAnswer().reasoning).toBe("accuracy");
  });

  it.each([
    ["a stored level", "speed", "speed"],
    ["an unknown stored level as the default", "fastest", "balance"],
  ])("shows %s", async (_, stored, shown) => {
    localStorage.setItem("quillora_reasoning_level", stored);
    signedIn.call = null;
    await mount();
    expect(levels().value).toBe(shown);
  });
});
