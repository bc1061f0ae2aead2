import { afterEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../account";
import { type AnswerRequestInput, buildAnswerBody, fetchAnswerModels } from "../answerRequest";

const question: AnswerRequestInput = { kind: "skeleton", mode: "coding", transcript: "Why Rust?" };
const keys = (count: number) => Array.from({ length: count }, (_, index) => `u${index + 1}`);
const turns = (count: number) =>
  Array.from({ length: count }, (_, index) => ({ role: "interviewer" as const, text: `t${index + 1}` }));

afterEach(() => localStorage.clear());

describe("the answer request body", () => {
  it.each<[string, Partial<AnswerRequestInput>, Record<string, unknown>]>([
    [
      "absent, null and empty values are left out",
      { sessionId: null, utteranceId: "", utteranceIds: [], asrLowConfidence: false, refineSourceTokens: [] },
      {},
    ],
    [
      "a question in a session with its keys",
      { sessionId: "s1", utteranceId: "u2", utteranceIds: ["u1", "u2", "u1", "", "u2"], asrLowConfidence: true },
      { sessionId: "s1", utteranceId: "u2", utteranceIds: ["u1", "u2"], asrLowConfidence: true },
    ],
    [
      "too many keys: the question's own key and the last 31 others",
      { utteranceId: "u3", utteranceIds: keys(40) },
      { utteranceId: "u3", utteranceIds: ["u3", ...keys(40).slice(-31)] },
    ],
    [
      "too many keys and the question's key among the last: no duplicate",
      { utteranceId: "u40", utteranceIds: keys(40) },
      { utteranceId: "u40", utteranceIds: ["u40", ...keys(39).slice(-31)] },
    ],
    [
      "too many keys without a key of its own: the last 32",
      { utteranceIds: keys(33) },
      { utteranceIds: keys(33).slice(-32) },
    ],
    [
      "history: the last 6 turns, utteranceId only when known",
      { history: [...turns(7), { role: "candidate", text: "mine", utteranceId: "u9" }] },
      {
        history: [...turns(7).slice(-5), { role: "candidate", text: "mine", utteranceId: "u9" }],
      },
    ],
    ["an empty history is left out", { history: [] }, {}],
  ])("%s", (_, input, expected) => {
    expect(buildAnswerBody({ ...question, ...input })).toEqual({
      kind: "skeleton",
      mode: "coding",
      transcript: "Why Rust?",
      reasoning: "balance",
      ...expected,
    });
  });

  it.each<[string, Partial<AnswerRequestInput>, string[]]>([
    ["prose carries its binding but no history", { kind: "prose", liveSourceRequestId: "r1" }, ["liveSourceRequestId"]],
    ["skeleton sends history, not a binding", { kind: "skeleton", liveSourceRequestId: "r1" }, ["history"]],
    ["solution sends history", { kind: "solution" }, ["history"]],
    ["design sends history", { kind: "design" }, ["history"]],
    ["a screen task sends history without a revision", { kind: "shot" }, ["history"]],
    [
      "a screen task's first revision sends history",
      { kind: "shot", shotRevision: { action: "initial" } },
      ["history", "shotRevision"],
    ],
    [
      "a screen task's refinement does not",
      { kind: "shot", shotRevision: { action: "clarify", text: "why" } },
      ["shotRevision"],
    ],
  ])("%s", (_, input, present) => {
    const body = buildAnswerBody({ ...question, history: turns(2), ...input });
    for (const field of ["history", "liveSourceRequestId", "shotRevision"])
      expect(field in body, field).toBe(present.includes(field));
  });

  it("carries a refine request and a screen task as given", () => {
    const refine = { action: "deeper" as const, answer: "Because." };
    expect(buildAnswerBody({ ...question, kind: "prose", refine, refineSourceTokens: ["t1", "t2"] })).toMatchObject({
      refine,
      refineSourceTokens: ["t1", "t2"],
    });
    const shot = { style: "code", task: "auto" };
    expect(
      buildAnswerBody({ ...question, kind: "shot", shot, screenshot: "data:image/png;base64,AA==" }),
    ).toMatchObject({
      shot,
      screenshot: "data:image/png;base64,AA==",
    });
  });

  it.each<[string, string | null, string | null, Record<string, unknown>]>([
    ["nothing stored", null, null, { reasoning: "balance" }],
    ["a known level and a model", "accuracy", "  gpt-x  ", { reasoning: "accuracy", model: "gpt-x" }],
    ["speed", "speed", "", { reasoning: "speed" }],
    ["an unknown level and a blank model", "fastest", "   ", { reasoning: "balance" }],
  ])("reads the reasoning level and model from storage: %s", (_, level, model, expected) => {
    if (level !== null) localStorage.setItem("quillora_reasoning_level", level);
    if (model !== null) localStorage.setItem("quillora_model", model);
    const body = buildAnswerBody(question);
    expect({ reasoning: body.reasoning, ...("model" in body ? { model: body.model } : {}) }).toEqual(expected);
  });
});

describe("the model list", () => {
  it.each<[string, unknown, { id: string; label: string }[]]>([
    [
      "labels default to the id; entries without an id are dropped",
      {
        models: [
          { id: "local", label: "Local responder" },
          { id: "gpt-x" },
          { id: "gpt-y", label: "" },
          { label: "nameless" },
          { id: "" },
          { id: 7 },
          null,
        ],
      },
      [
        { id: "local", label: "Local responder" },
        { id: "gpt-x", label: "gpt-x" },
        { id: "gpt-y", label: "gpt-y" },
      ],
    ],
    ["no list", {}, []],
    ["not a list", { models: "local" }, []],
  ])("%s", async (_, answer, expected) => {
    const call = vi.fn(async () => answer);
    expect(await fetchAnswerModels(call as unknown as ServiceCall)).toEqual(expected);
    expect(call).toHaveBeenCalledWith("/api/models");
  });
});
