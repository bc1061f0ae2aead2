// The debrief of a meeting: each question with the hint shown and the user's
// answer, the user's own marks, the assistant's grading (notes, weak spots,
// summary) and a practice set built from the meeting.
import { useCallback, useEffect, useEffectEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { type ServiceCall, useAccount } from "../../account";
import { BackendHttpError, isRateLimited } from "../../service";
import { PracticeSet, ReplaceSetPrompt } from "./PracticeSet";
import {
  createPractice,
  type Debrief,
  type DebriefItem,
  type DebriefNote,
  getDebrief,
  gradeDebrief,
  type Mark,
  MARKS,
  saveMarks,
} from "./reviewApi";
import { LabeledText, TextList } from "./ReviewText";
import "../../shell/theme/controls.css";
import "../history.css";
import "./review.css";

export function DebriefTab({ sessionId }: { sessionId: string }) {
  const { call, account } = useAccount();
  if (!call) return null;
  // Another meeting or another account starts afresh: nothing of the previous one is shown or applied.
  return <DebriefReview key={`${account?.id ?? ""}/${sessionId}`} call={call} sessionId={sessionId} />;
}

type Action = { action: "grade" | "practice" } | { action: "mark"; itemId: string };

const actionErrorKey = (error: unknown) => {
  if (isRateLimited(error)) return "session.review.errors.limit";
  if (error instanceof BackendHttpError && error.code === "debrief_empty") return "session.review.errors.empty";
  return error instanceof BackendHttpError ? "session.review.errors.generate" : "session.review.errors.generic";
};

function DebriefReview({ call, sessionId }: { call: ServiceCall; sessionId: string }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<"loading" | "failed" | "ready">("loading");
  const [debrief, setDebrief] = useState<Debrief | null>(null);
  // One change at a time: every answer is the whole debrief, so none may overtake another.
  const [busy, setBusy] = useState<Action | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [markErrorFor, setMarkErrorFor] = useState<string | null>(null);
  const [practiceDraft, setPracticeDraft] = useState(false);
  const [replaceRequest, setReplaceRequest] = useState<{ sourceQuestionId?: string } | null>(null);

  const load = useCallback(async () => {
    setStatus("loading");
    try {
      setDebrief(await getDebrief(call, sessionId));
      setStatus("ready");
    } catch {
      setStatus("failed");
    }
  }, [call, sessionId]);
  const loadFirst = useEffectEvent(() => void load());
  useEffect(() => loadFirst(), []);

  const change = async (next: Action, request: () => Promise<Debrief>) => {
    if (busy) return;
    setBusy(next);
    setActionError(null);
    setMarkErrorFor(null);
    try {
      setDebrief(await request());
    } catch (error) {
      if (next.action === "mark") setMarkErrorFor(next.itemId);
      else setActionError(actionErrorKey(error));
    } finally {
      setBusy(null);
    }
  };

  const grade = () => change({ action: "grade" }, () => gradeDebrief(call, sessionId));
  // Choosing the mark an item already has takes it back.
  const mark = (item: DebriefItem, choice: Mark) =>
    change({ action: "mark", itemId: item.id }, () =>
      saveMarks(call, sessionId, { [item.id]: item.mark === choice ? null : choice }),
    );
  const newPractice = (sourceQuestionId?: string) =>
    change({ action: "practice" }, () => createPractice(call, sessionId, sourceQuestionId));
  const requestPractice = (sourceQuestionId?: string) => {
    if (debrief?.practice && practiceDraft) setReplaceRequest({ sourceQuestionId });
    else void newPractice(sourceQuestionId);
  };

  if (status === "loading")
    return (
      <p className="review-status" data-testid="review-loading">
        {t("session.review.loading")}
      </p>
    );
  if (status === "failed" || !debrief)
    return (
      <div className="review-notice" data-testid="review-load-error">
        <span role="alert">{t("session.review.errors.generic")}</span>
        <button type="button" className="review-secondary" data-testid="review-retry" onClick={() => void load()}>
          {t("session.review.retry")}
        </button>
      </div>
    );
  if (debrief.items.length === 0)
    return (
      <p className="review-status" data-testid="review-empty">
        {t("session.review.empty")}
      </p>
    );

  const graded = debrief.graded_at !== null;
  return (
    <div className="review" data-testid="review-debrief">
      {graded && (
        <p className="review-ai-note" data-testid="review-ai-note">
          <strong>{t("session.review.aiNote.lead")}</strong> {t("session.review.aiNote.rest")}
        </p>
      )}
      {debrief.stale && (
        <p className="review-notice" data-testid="review-stale">
          {t("session.review.stale")}
        </p>
      )}
      <div className="review-row">
        <button
          type="button"
          className="primary-button"
          data-testid="review-grade"
          disabled={busy !== null}
          onClick={() => void grade()}
        >
          {busy?.action === "grade"
            ? t("session.review.grading")
            : graded
              ? t("session.review.regrade")
              : t("session.review.grade")}
        </button>
        {busy?.action === "grade" && <span className="review-muted">{t("session.review.gradingHint")}</span>}
      </div>
      {actionError && (
        <p className="review-error" role="alert" data-testid="review-action-error">
          {t(actionError)}
        </p>
      )}
      {debrief.summary && (
        <p className="review-text" data-testid="review-summary">
          {debrief.summary}
        </p>
      )}
      {debrief.weak_spots.length > 0 && (
        <section data-testid="review-weak-spots">
          <h3 className="review-heading">{t("session.review.weakTitle")}</h3>
          <ul className="review-text-list">
            {debrief.weak_spots.map((spot, index) => (
              <li key={index}>
                <strong>{spot.theme}</strong> — {spot.why}
              </li>
            ))}
          </ul>
        </section>
      )}
      <ol className="review-list">
        {debrief.items.map((item) => (
          <li key={item.id} className="review-card" data-testid="review-item">
            <h4 className="review-question">{item.question}</h4>
            <h5 className="history-caption review-label">{t("session.review.hintShown")}</h5>
            <p className={item.hint ? "review-text" : "review-muted"}>{item.hint ?? t("session.review.noHint")}</p>
            <h5 className="history-caption review-label">{t("session.review.candidateAnswer")}</h5>
            <p className={item.candidate_answer ? "review-text" : "review-muted"}>
              {item.candidate_answer ?? t("session.review.noCandidateAnswer")}
            </p>
            {item.note && <Note note={item.note} />}
            <div className="review-row" role="group" aria-label={t("session.review.markLabel")}>
              <span className="review-muted">{t("session.review.markLabel")}</span>
              {MARKS.map((option) => (
                <button
                  key={option}
                  type="button"
                  className="review-mark"
                  data-testid={`review-mark-${option}`}
                  aria-pressed={item.mark === option}
                  disabled={busy !== null}
                  onClick={() => void mark(item, option)}
                >
                  {t(`session.review.marks.${option}`)}
                </button>
              ))}
              <button
                type="button"
                className="review-secondary"
                data-testid="review-practice-item"
                disabled={busy !== null}
                onClick={() => requestPractice(item.id)}
              >
                {t("session.review.practiceSet.practiceThisAnswer")}
              </button>
            </div>
            {markErrorFor === item.id && (
              <p className="review-error" role="alert" data-testid="review-mark-error">
                {t("session.review.errors.markSave")}
              </p>
            )}
          </li>
        ))}
      </ol>
      <section className="review-practice">
        <h3 className="review-heading">{t("session.review.practice")}</h3>
        {replaceRequest && (
          <ReplaceSetPrompt
            onConfirm={() => {
              setReplaceRequest(null);
              void newPractice(replaceRequest.sourceQuestionId);
            }}
            onCancel={() => setReplaceRequest(null)}
          />
        )}
        {debrief.practice ? (
          <PracticeSet
            key={debrief.practice.created_at}
            call={call}
            sessionId={sessionId}
            practice={debrief.practice}
            canAssess={debrief.can_assess_practice}
            regenerating={busy?.action === "practice"}
            onRegenerate={() => requestPractice()}
            onDraftChange={setPracticeDraft}
            onReload={() => void load()}
          />
        ) : (
          <button
            type="button"
            className="primary-button"
            data-testid="review-practice"
            disabled={busy !== null}
            onClick={() => requestPractice()}
          >
            {busy?.action === "practice" ? t("session.review.practiceLoading") : t("session.review.practice")}
          </button>
        )}
      </section>
    </div>
  );
}

function Note({ note }: { note: DebriefNote }) {
  const { t } = useTranslation();
  return (
    <div className="review-note" data-testid="review-note">
      <LabeledText title={t("session.review.note.good")} text={note.good} />
      <LabeledText title={t("session.review.note.missing")} text={note.missing} />
      <LabeledText title={t("session.review.note.better")} text={note.better} />
      <TextList title={t("session.review.note.fromCv")} entries={note.cv_refs} />
    </div>
  );
}
