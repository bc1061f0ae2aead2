// How a fact about the user reads, and the changes the user makes to one.
import type { Fact, FactStatus } from "./profilesApi";

/** The statement, followed by " — " and the value when there is one. */
export const factText = ({ statement, value }: Fact) => (value ? `${statement} — ${value}` : statement);

/** The project and the period, joined by " · " (either may be missing). */
export const factDetail = ({ project, period }: Fact) => [project, period].filter(Boolean).join(" · ");

export type FactChange =
  { kind: "status"; status: Exclude<FactStatus, "edited"> } | { kind: "edit"; statement: string; value: string };

/** The list with one fact changed; an edited text marks it "edited", an empty value clears it. */
export function changeFact(facts: readonly Fact[], id: string, change: FactChange): Fact[] {
  return facts.map((fact) => {
    if (fact.id !== id) return fact;
    if (change.kind === "status") return { ...fact, status: change.status };
    return { ...fact, statement: change.statement.trim(), value: change.value.trim() || null, status: "edited" };
  });
}

/** Facts the answers may rely on. */
export const isConfirmed = (fact: Fact) => fact.status === "confirmed" || fact.status === "edited";
