// How an answer reads in the panel: a lead line and a few supporting lines,
// without list marks, emphasis, marker lines or a WAIT, and while it streams,
// revealed a whole line at a time so the panel does not flicker word by word.
import { isWaitMarker } from "./draftGenerator";

export const SUPPORT_LINES = 2;
export const REVEAL_LINE_MS = 450;
export const REVEAL_ANY_MS = 1200;
const REVEAL_MIN_WORDS = 3;

export type PanelText = { lead: string; supports: string[] };

// A "#code"/"#design" marker, or the start of one still arriving.
const isMarker = (line: string) =>
  line.length > 0 && ["#code", "#design"].some((marker) => marker.startsWith(line.toLowerCase()));

function cleanLine(line: string): string {
  return line
    .replace(/^\s*(?:[-*•+]|\d+[.)])\s+/u, "")
    .replace(/\*\*|__|`/gu, "")
    .trim();
}

/** The answer as the user reads it in full: without the line (among its first two) that only names its panel. */
export function answerBody(answer: string): string {
  return answer
    .split("\n")
    .filter((line, index) => index >= 2 || !isMarker(line.trim()))
    .join("\n")
    .trim();
}

/** The lead and up to two supporting lines (every line for the full view). */
export function panelText(answer: string, full = false): PanelText {
  const lines = answer
    .split("\n")
    .map(cleanLine)
    .filter((line) => /[\p{L}\p{N}]/u.test(line) && !isWaitMarker(line) && !isMarker(line));
  const [lead = "", ...rest] = lines;
  return { lead, supports: full ? rest : rest.slice(0, SUPPORT_LINES) };
}

/**
 * What of a streaming text to show `sinceChangeMs` after it last changed: up to its last complete line, the
 * whole text once a last line of three words or more has stood for 450 ms, and the whole text after 1.2 s.
 */
export function revealedText(text: string, sinceChangeMs: number): string {
  const cut = text.lastIndexOf("\n");
  const lastLine = text.slice(cut + 1);
  if (sinceChangeMs >= REVEAL_ANY_MS) return text;
  if (sinceChangeMs >= REVEAL_LINE_MS && lastLine.trim().split(/\s+/u).length >= REVEAL_MIN_WORDS) return text;
  return cut < 0 ? "" : text.slice(0, cut);
}

const PLAN_HEADING = "Предварительный план:";

/** A hint's lines as the plan a panel's task is asked with. */
export function planOf(answer: string): string[] {
  const { lead, supports } = panelText(answer);
  return [lead, ...supports].filter(Boolean);
}

/** A panel's question: the task, then its plan under its heading when there is one. */
export function withPlan(statement: string, plan: readonly string[]): string {
  if (plan.length === 0) return statement;
  return `${statement}\n\n${PLAN_HEADING}\n${plan.map((line) => `- ${line}`).join("\n")}`;
}
