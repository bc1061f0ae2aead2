// The practice set of a debrief: each question with what to focus on, an answer
// box and its assessment. A set replaced meanwhile on the service is said so,
// with a way to open the new one.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ServiceCall } from "../../account";
import { isRateLimited } from "../../service";
import {
  assessPractice,
  isTooLong,
  MAX_PRACTICE_ANSWER_CHARS,
  MAX_SCORE,
  type Practice,
  type PracticeAssessment,
  type PracticeItem,
  PracticeSetChangedError,
} from "./reviewApi";
import { LabeledText, TextList } from "./ReviewText";
import "../../shell/theme/controls.css";
import "../history.css";
import "./review.css";

type PracticeSetProps = {
  call: ServiceCall;
  sessionId: string;
  practice: Practice;
  canAssess: boolean;
  regenerating: boolean;
  /** Asks for a new set; the caller confirms first when `onDraftChange` last said there is a draft. */
  onRegenerate: () => void;
  /** Whether some answer is typed and not yet checked. */
  onDraftChange: (hasDraft: boolean) => void;
  /** Loads the debrief again, with the set that replaced this one. */
  onReload: () => void;
};

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  const rest = { ...record };
  delete rest[key];
  return rest;
}

const assessmentErrorKey = (error: unknown) =>
  isRateLimited(error) ? "session.review.practiceSet.assessmentLimit" : "session.review.errors.generic";

export function PracticeSet({
  call,
  sessionId,
  practice,
  canAssess,
  regenerating,
  onRegenerate,
  onDraftChange,
  onReload,
}: PracticeSetProps) {
  const { t } = useTranslation();
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const [results, setResults] = useState<Record<string, PracticeAssessment>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [checking, setChecking] = useState<string | null>(null);
  const [setChanged, setSetChanged] = useState(false);

  const hasDraft = Object.entries(answers).some(([id, answer]) => answer.trim() !== "" && !results[id]);
  useEffect(() => onDraftChange(hasDraft), [hasDraft, onDraftChange]);

  const check = async (item: PracticeItem) => {
    setChecking(item.id);
    setErrors((current) => without(current, item.id));
    try {
      const result = await assessPractice(call, sessionId, item.id, answers[item.id] ?? "", practice.created_at);
      setResults((current) => ({ ...current, [item.id]: result }));
    } catch (error) {
      if (error instanceof PracticeSetChangedError) setSetChanged(true);
      else setErrors((current) => ({ ...current, [item.id]: assessmentErrorKey(error) }));
    } finally {
      setChecking(null);
    }
  };

  const answerAgain = (id: string) => {
    setResults((current) => without(current, id));
    setAnswers((current) => ({ ...current, [id]: "" }));
  };

  return (
    <section className="practice-set" data-testid="practice-set">
      <div className="review-row">
        <p className="review-lead">{t("session.review.practiceSet.lead", { count: practice.items.length })}</p>
        <button
          type="button"
          className="review-secondary"
          data-testid="practice-regenerate"
          disabled={regenerating}
          onClick={onRegenerate}
        >
          {regenerating ? t("session.review.practiceLoading") : t("session.review.practiceSet.regenerate")}
        </button>
      </div>
      {setChanged && (
        <div className="review-notice" role="alert" data-testid="practice-set-updated">
          <span>{t("session.review.practiceSet.setUpdated")}</span>
          <button type="button" className="review-secondary" data-testid="practice-open-updated" onClick={onReload}>
            {t("session.review.practiceSet.openUpdatedSet")}
          </button>
        </div>
      )}
      <ol className="review-list">
        {practice.items.map((item) => {
          const answer = answers[item.id] ?? "";
          const result = results[item.id];
          const tooLong = isTooLong(answer, MAX_PRACTICE_ANSWER_CHARS);
          return (
            <li key={item.id} className="review-card" data-testid="practice-item">
              <p className="review-eyebrow">
                {t(`session.review.practiceSet.kind.${item.kind}`)}
                {item.theme && ` · ${item.theme}`}
              </p>
              <h4 className="review-question">{item.question}</h4>
              <TextList title={t("session.review.practiceSet.focus")} entries={item.focus} />
              {result ? (
                <>
                  <Assessment result={result} />
                  <button
                    type="button"
                    className="review-secondary"
                    data-testid="practice-answer-again"
                    onClick={() => answerAgain(item.id)}
                  >
                    {t("session.review.practiceSet.answerAgain")}
                  </button>
                </>
              ) : (
                <>
                  <textarea
                    className="history-input review-textarea"
                    data-testid="practice-answer"
                    placeholder={t("session.review.practiceSet.answerPlaceholder")}
                    value={answer}
                    disabled={checking === item.id}
                    onChange={(event) => setAnswers((current) => ({ ...current, [item.id]: event.target.value }))}
                  />
                  {tooLong && (
                    <p className="review-error" role="alert" data-testid="practice-too-long">
                      {t("session.review.practiceSet.answerTooLong")}
                    </p>
                  )}
                  <button
                    type="button"
                    className="primary-button"
                    data-testid="practice-check"
                    disabled={!canAssess || setChanged || checking !== null || !answer.trim() || tooLong}
                    onClick={() => void check(item)}
                  >
                    {checking === item.id
                      ? t("session.review.practiceSet.checking")
                      : t("session.review.practiceSet.check")}
                  </button>
                </>
              )}
              {errors[item.id] && (
                <p className="review-error" role="alert" data-testid="practice-error">
                  {t(errors[item.id])}
                </p>
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

function Assessment({ result }: { result: PracticeAssessment }) {
  const { t } = useTranslation();
  return (
    <div className="practice-result" data-testid="practice-result">
      <p className="review-score" data-testid="practice-score">
        {t("session.review.practiceSet.score", { n: result.score, max: MAX_SCORE })}
      </p>
      <p data-testid="practice-verdict">{t(`session.review.practiceSet.verdict.${result.verdict}`)}</p>
      <LabeledText title={t("session.review.practiceSet.worked")} text={result.worked} />
      <LabeledText title={t("session.review.practiceSet.stillMissing")} text={result.missing} />
      <LabeledText title={t("session.review.practiceSet.ideal")} text={result.better} />
      <TextList title={t("session.review.practiceSet.cvRefs")} entries={result.cv_refs} />
    </div>
  );
}

/** Asks before a new set replaces one with an answer still being typed. */
export function ReplaceSetPrompt({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <div
      className="review-notice"
      role="alertdialog"
      aria-labelledby="practice-replace-title"
      data-testid="practice-replace"
    >
      <strong id="practice-replace-title">{t("session.review.practiceSet.replaceTitle")}</strong>
      <span>{t("session.review.practiceSet.replaceDraftWarning")}</span>
      <div className="review-row">
        <button type="button" className="primary-button" data-testid="practice-replace-confirm" onClick={onConfirm}>
          {t("session.review.practiceSet.replaceConfirm")}
        </button>
        <button type="button" className="review-secondary" data-testid="practice-replace-cancel" onClick={onCancel}>
          {t("session.review.practiceSet.replaceCancel")}
        </button>
      </div>
    </div>
  );
}
