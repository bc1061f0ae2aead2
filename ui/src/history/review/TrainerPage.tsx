// The trainer: the user answers a question in writing and gets a score, what
// was good, what to improve, a strong answer and a follow-up to answer next.
import { type FormEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { type ServiceCall, useAccount } from "../../account";
import { BackendHttpError } from "../../service";
import { LabeledText, LabeledTextArea, TextList } from "./ReviewText";
import { MAX_SCORE, type MockAnswer, mockAnswer } from "./reviewApi";
import "../../shell/theme/controls.css";
import "../history.css";
import "./review.css";

export function TrainerPage() {
  const { t } = useTranslation();
  const { call, account } = useAccount();
  return (
    <section className="dashboard-page" data-testid="trainer-page">
      <h2>{t("trainer.page.title")}</h2>
      <p className="dashboard-note">{t("trainer.page.description")}</p>
      {call ? (
        <MockAnswerForm key={account?.id ?? ""} call={call} />
      ) : (
        <div className="review-card" data-testid="trainer-guest">
          <strong>{t("trainer.guest.title")}</strong>
          <p className="review-muted">{t("trainer.guest.description")}</p>
          <Link to="/account" data-testid="trainer-sign-in">
            {t("overview.prep.signIn")}
          </Link>
        </div>
      )}
    </section>
  );
}

const errorKey = (error: unknown) => {
  if (error instanceof BackendHttpError && error.status === 400) return "trainer.errorEmpty";
  return error instanceof BackendHttpError ? "trainer.errorGenerate" : "trainer.errorGeneric";
};

function MockAnswerForm({ call }: { call: ServiceCall }) {
  const { t } = useTranslation();
  const [question, setQuestion] = useState("");
  const [answer, setAnswer] = useState("");
  const [assessing, setAssessing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<MockAnswer | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    if (!question.trim() || !answer.trim()) {
      setError("trainer.errorEmpty");
      return;
    }
    setAssessing(true);
    try {
      setResult(await mockAnswer(call, { question: question.trim(), answer: answer.trim() }));
    } catch (failure) {
      setError(errorKey(failure));
    } finally {
      setAssessing(false);
    }
  };

  // A new attempt: the answer and its assessment go, the question stays unless a new one is given.
  const startOver = (nextQuestion = question) => {
    setQuestion(nextQuestion);
    setAnswer("");
    setResult(null);
    setError(null);
  };

  return (
    <div className="trainer-form">
      <form className="trainer-form" onSubmit={(event) => void submit(event)}>
        <LabeledTextArea
          label={t("trainer.form.questionLabel")}
          testId="trainer-question"
          placeholder={t("trainer.form.questionPlaceholder")}
          value={question}
          disabled={assessing}
          onChange={setQuestion}
        />
        <LabeledTextArea
          label={t("trainer.form.answerLabel")}
          testId="trainer-answer"
          placeholder={t("trainer.form.answerPlaceholder")}
          value={answer}
          disabled={assessing}
          onChange={setAnswer}
        />
        {error && (
          <p className="review-error" role="alert" data-testid="trainer-error">
            {t(error)}
          </p>
        )}
        <div className="review-row">
          <button type="submit" className="primary-button" data-testid="trainer-submit" disabled={assessing}>
            {assessing ? t("trainer.form.loading") : t("trainer.form.submit")}
          </button>
          {result && (
            <button type="button" className="review-secondary" data-testid="trainer-retry" onClick={() => startOver()}>
              {t("trainer.form.retry")}
            </button>
          )}
        </div>
      </form>
      {result && (
        <section className="practice-result" data-testid="trainer-result">
          {result.score !== null && (
            <p className="review-score" data-testid="trainer-score">
              {t("session.review.practiceSet.score", { n: result.score, max: MAX_SCORE })}
            </p>
          )}
          <LabeledText title={t("trainer.result.assessment")} text={result.assessment} />
          <TextList title={t("trainer.result.strengths")} entries={result.strengths} />
          <TextList title={t("trainer.result.improvements")} entries={result.improvements} />
          <LabeledText title={t("trainer.result.idealAnswer")} text={result.ideal_answer} />
          {result.follow_up && (
            <>
              <LabeledText title={t("trainer.result.followUp")} text={result.follow_up} />
              <button
                type="button"
                className="review-secondary"
                data-testid="trainer-use-follow-up"
                onClick={() => startOver(result.follow_up ?? "")}
              >
                {t("trainer.result.useFollowUp")}
              </button>
            </>
          )}
        </section>
      )}
    </div>
  );
}
