import { describe, expect, it } from "vitest";
import { changeFact, factDetail, factText } from "../facts";
import type { Fact } from "../profilesApi";

const fact = (overrides: Partial<Fact> = {}): Fact => ({
  id: "f1",
  statement: "Led the payments team",
  value: null,
  role: null,
  project: null,
  period: null,
  source_quote: "",
  status: "extracted",
  ...overrides,
});

describe("how a fact reads", () => {
  it.each([
    [{ value: "8 people" }, "Led the payments team — 8 people"],
    [{ value: null }, "Led the payments team"],
    [{ value: "" }, "Led the payments team"],
  ])("%o → %s", (overrides, text) => {
    expect(factText(fact(overrides))).toBe(text);
  });

  it.each([
    [{ project: "Checkout", period: "2021–2023" }, "Checkout · 2021–2023"],
    [{ project: "Checkout" }, "Checkout"],
    [{ period: "2021–2023" }, "2021–2023"],
    [{}, ""],
  ])("detail of %o → %s", (overrides, detail) => {
    expect(factDetail(fact(overrides))).toBe(detail);
  });
});

describe("changing a fact", () => {
  const facts = [fact(), fact({ id: "f2", statement: "Knows Go", value: "5 years" })];

  it("marks a corrected fact edited, trims it and clears an emptied value, leaving the others", () => {
    const changed = changeFact(facts, "f2", { kind: "edit", statement: " Knows Rust ", value: "  " });
    expect(changed[1]).toMatchObject({ statement: "Knows Rust", value: null, status: "edited" });
    expect(changed[0]).toBe(facts[0]);
  });

  it("sets the status the user chose", () => {
    expect(changeFact(facts, "f1", { kind: "status", status: "rejected" })[0].status).toBe("rejected");
  });
});
