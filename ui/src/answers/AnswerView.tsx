// One answer as the overlay shows it: the question it answers, the answer itself while it
// streams, how fast its first words came, and the buttons that re-word it.
import { useTranslation } from "react-i18next";
import { StreamingMarkdown } from "../shell/markdown";
import type { AnswerKind, RefineAction } from "./answerRequest";
import "./answers.css";
import type { RefineNotice } from "./refineRunner";

const REFINE_ACTIONS: readonly RefineAction[] = ["shorter", "deeper", "alternative"];

export type AnswerViewProps = {
  question: string;
  answer: string;
  /** "provisional" while the text still streams in or may be replaced. */
  state: "provisional" | "confirmed";
  kind?: AnswerKind;
  firstTokenMs?: number | null;
  /** A re-wording of this answer is running. */
  refining?: boolean;
  notice?: RefineNotice | null;
  /** Offers the re-wording buttons; without it none are shown. */
  onRefine?: (action: RefineAction) => void;
};

export function AnswerView({
  question,
  answer,
  state,
  kind,
  firstTokenMs,
  refining = false,
  notice,
  onRefine,
}: AnswerViewProps) {
  const { t, i18n } = useTranslation();
  const provisional = state === "provisional";
  // A design answer is a diagram built from JSON: when its first token came says nothing to the user.
  const latency = kind !== "design" && firstTokenMs != null && Number.isFinite(firstTokenMs) ? firstTokenMs : null;
  return (
    <article className="answer-view dark-surface" data-testid="answer-view" data-state={state}>
      {question.trim() && (
        <p className="answer-question" data-testid="answer-question">
          {question}
        </p>
      )}
      <StreamingMarkdown text={answer} streaming={provisional} testId="answer-text" />
      {(provisional || latency !== null) && (
        <div className="answer-meta">
          {provisional && <span className="answer-streaming" aria-hidden="true" />}
          {latency !== null && (
            <span className="answer-latency" data-testid="answer-latency">
              {formatMilliseconds(latency, i18n.language)}
            </span>
          )}
        </div>
      )}
      {onRefine && !provisional && (
        <div className="answer-refine" role="group" aria-label={t("overlay.hint.refine.group")} aria-busy={refining}>
          {REFINE_ACTIONS.map((action) => (
            <button
              key={action}
              type="button"
              className="answer-refine-button"
              data-testid={`answer-refine-${action}`}
              disabled={refining}
              onClick={() => onRefine(action)}
            >
              {t(`overlay.hint.refine.${action}`)}
            </button>
          ))}
          {refining && <span className="answer-refine-working">{t("overlay.hint.refine.working")}</span>}
        </div>
      )}
      {notice && (
        <p className="answer-notice" data-testid="answer-notice" role="status">
          {t(`overlay.hint.refine.${notice}`)}
        </p>
      )}
    </article>
  );
}

function formatMilliseconds(ms: number, language: string): string {
  return new Intl.NumberFormat(language, { style: "unit", unit: "millisecond", unitDisplay: "short" }).format(
    Math.round(ms),
  );
}
