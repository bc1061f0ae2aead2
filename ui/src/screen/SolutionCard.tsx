// A screen task's solution in the overlay: a solve card leads with the idea, the plan and the code;
// an output card with the answer and its reasons; free text is shown as Markdown.
import { Fragment, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { fencedCode, Markdown } from "../shell/markdown";
import { type SolutionCard as Card, highlightLanguage } from "./solutionCard";
import "./solutionCard.css";

type Part = keyof Card["sections"] | "code";

const SOLVE_ORDER: readonly Part[] = [
  "idea",
  "plan",
  "code",
  "complexity",
  "invariant",
  "checks",
  "tests",
  "clarify",
  "answer",
  "why",
];
const OUTPUT_ORDER: readonly Part[] = [
  "answer",
  "why",
  "idea",
  "plan",
  "code",
  "complexity",
  "invariant",
  "checks",
  "tests",
  "clarify",
];

function Chips({ label, items }: { label: string; items: string[] }) {
  return (
    <div className="solution-card-chips">
      <span className="solution-card-label">{label}</span>
      <ul>
        {items.map((item, index) => (
          <li key={index}>{item}</li>
        ))}
      </ul>
    </div>
  );
}

export function SolutionCard({ card }: { card: Card }) {
  const { t } = useTranslation();
  const { sections, code } = card;

  const part = (name: Part): ReactNode => {
    switch (name) {
      case "idea":
        return sections.idea && <p className="solution-card-idea">{sections.idea}</p>;
      case "plan":
        return (
          sections.plan.length > 0 && (
            <ol className="solution-card-plan">
              {sections.plan.map((step, index) => (
                <li key={index}>{step}</li>
              ))}
            </ol>
          )
        );
      case "code":
        return (
          code && (
            <section
              className="solution-card-code"
              data-testid="solution-code"
              data-complete={code.complete}
              aria-busy={!code.complete}
            >
              <span className="solution-card-language">{code.language}</span>
              <Markdown text={fencedCode(code.text, highlightLanguage(code.language))} />
            </section>
          )
        );
      case "complexity":
        return sections.complexity && <p className="solution-card-complexity">{sections.complexity}</p>;
      case "invariant":
        return sections.invariant && <p className="solution-card-invariant">{sections.invariant}</p>;
      case "checks":
        return sections.checks.length > 0 && <Chips label={t("overlay.hint.code.checks")} items={sections.checks} />;
      case "tests":
        return sections.tests.length > 0 && <Chips label={t("overlay.hint.code.tests")} items={sections.tests} />;
      case "clarify":
        return (
          sections.clarify && (
            <p className="solution-card-clarify">
              <span className="solution-card-label">{t("overlay.hint.code.clarify")}</span> {sections.clarify}
            </p>
          )
        );
      case "answer":
        return (
          sections.answer && (
            <div className="solution-card-answer" data-testid="solution-answer">
              <span className="solution-card-label">{t("overlay.hint.code.answer")}</span>
              <p>{sections.answer}</p>
            </div>
          )
        );
      case "why":
        return (
          sections.why.length > 0 && (
            <ul className="solution-card-why">
              {sections.why.map((reason, index) => (
                <li key={index}>{reason}</li>
              ))}
            </ul>
          )
        );
    }
  };

  return (
    <article className="solution-card dark-surface" data-testid="solution-card" data-kind={card.kind}>
      {card.preamble.length > 0 && (
        // Free text is the whole card; before the sections it is only a lead-in.
        <div className={card.freeForm ? "solution-card-text" : "solution-card-preamble"}>
          <Markdown text={card.preamble.join("\n")} />
        </div>
      )}
      {!card.freeForm &&
        (card.kind === "output" ? OUTPUT_ORDER : SOLVE_ORDER).map((name) => (
          <Fragment key={name}>{part(name)}</Fragment>
        ))}
    </article>
  );
}
