// A screen task in the answer area: its solution card under a one-line summary
// (what tells it apart when stepping through the answers), the versions the user
// asked for, how its solving and saving go, and the form that asks for a
// clarified solution or another approach.
import { type FormEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CopilotResult } from "../hints";
import { MAX_CLARIFICATION_CHARACTERS, parseSolutionCard, type ScreenTask, shownText, SolutionCard } from "../screen";

type Operations = Pick<
  CopilotResult,
  | "holdScreenTask"
  | "reviseScreen"
  | "cancelScreenRevision"
  | "retryScreenGeneration"
  | "retryScreenSave"
  | "selectScreenRevision"
>;

type Status = { key: string; action?: { key: string; run: () => void } };

/** What the card says of its solving and saving, with the one thing the user can do about it. */
function taskStatus(task: ScreenTask, operations: Operations): Status | null {
  const { episode, status, refining, failure, retryable, saving, saveFailed } = task;
  const retry = { key: "overlay.hint.screenRevision.retry", run: () => operations.retryScreenGeneration(episode) };
  if (status === "loading") return { key: "overlay.hint.shot.reading" };
  if (status === "streaming") return { key: "overlay.hint.shot.thinking" };
  if (status === "failed") return { key: "overlay.hint.shot.failed", action: retryable ? retry : undefined };
  if (refining)
    return {
      key: "overlay.hint.screenRevision.refining",
      action: { key: "overlay.hint.screenRevision.cancelUpdate", run: operations.cancelScreenRevision },
    };
  if (failure) return { key: "overlay.hint.screenRevision.updateFailed", action: retryable ? retry : undefined };
  if (saving) return { key: "overlay.hint.screenRevision.saving" };
  if (saveFailed)
    return {
      key: "overlay.hint.screenRevision.saveFailed",
      action: { key: "overlay.hint.screenRevision.retrySave", run: () => operations.retryScreenSave(episode) },
    };
  return null;
}

function TaskStatus({ status }: { status: Status }) {
  const { t } = useTranslation();
  const { action } = status;
  return (
    <p className="overlay-task-status" data-testid="overlay-shot-status" data-status={status.key} role="status">
      {t(status.key)}
      {action && (
        <button type="button" className="overlay-button" onClick={action.run}>
          {t(action.key)}
        </button>
      )}
    </p>
  );
}

/** The versions of the solution, and the one that arrived while another stayed shown. */
function Versions({ task, operations }: { task: ScreenTask; operations: Operations }) {
  const { t, i18n } = useTranslation();
  const { episode, revisions, selected, newVersion } = task;
  if (revisions.length < 2) return null;
  const time = (iso: string) => new Date(iso).toLocaleTimeString(i18n.language, { hour: "2-digit", minute: "2-digit" });
  return (
    <div className="overlay-shot-versions">
      <select
        aria-label={t("overlay.hint.screenRevision.chooseVersion")}
        data-testid="overlay-shot-version"
        value={selected}
        onChange={(event) => operations.selectScreenRevision(episode, Number(event.target.value))}
      >
        {revisions.map(({ revision, createdAt }) => (
          <option key={revision} value={revision}>
            {t("overlay.hint.screenRevision.versionOption", { number: revision, time: time(createdAt) })}
          </option>
        ))}
      </select>
      {newVersion !== null && (
        <button
          type="button"
          className="overlay-button"
          data-testid="overlay-shot-open-version"
          aria-label={t("overlay.hint.screenRevision.openVersionAria", { number: newVersion })}
          onClick={() => operations.selectScreenRevision(episode, newVersion)}
        >
          {t("overlay.hint.screenRevision.versionReady")} · {t("overlay.hint.screenRevision.openVersion")}
        </button>
      )}
    </div>
  );
}

/** Asks for the solution again: clarified by the user's words, or by another approach. */
function RefineForm({ task, operations }: { task: ScreenTask; operations: Operations }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [clarification, setClarification] = useState("");
  if (!task.refinable) return null;
  if (!open)
    return (
      <button
        type="button"
        className="overlay-button"
        data-testid="overlay-shot-refine"
        onClick={() => {
          operations.holdScreenTask(task.episode);
          setOpen(true);
        }}
      >
        {t(
          task.revisions.length > 1 ? "overlay.hint.screenRevision.refineLatest" : "overlay.hint.screenRevision.refine",
        )}
      </button>
    );
  const ask = (change: Parameters<Operations["reviseScreen"]>[1]) => {
    if (!operations.reviseScreen(task.episode, change)) return;
    setOpen(false);
    setClarification("");
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    ask({ action: "clarify", text: clarification });
  };
  return (
    <form className="overlay-shot-refine" data-testid="overlay-shot-refine-form" onSubmit={submit}>
      <input
        aria-label={t("overlay.hint.screenRevision.clarificationLabel")}
        placeholder={t("overlay.hint.screenRevision.clarificationLabel")}
        data-testid="overlay-shot-clarification"
        maxLength={MAX_CLARIFICATION_CHARACTERS}
        value={clarification}
        onChange={(event) => setClarification(event.target.value)}
      />
      <button type="submit" className="overlay-button" data-testid="overlay-shot-send" disabled={!clarification.trim()}>
        {t("overlay.hint.screenRevision.submitClarification")}
      </button>
      <button
        type="button"
        className="overlay-button"
        data-testid="overlay-shot-alternative"
        onClick={() => ask({ action: "alternate" })}
      >
        {t("overlay.hint.screenRevision.alternative")}
      </button>
      <button type="button" className="overlay-button" onClick={() => setOpen(false)}>
        {t("overlay.hint.screenRevision.cancel")}
      </button>
    </form>
  );
}

export function ScreenTaskView({
  task,
  question,
  operations,
}: {
  task: ScreenTask;
  question: string;
  operations: Operations;
}) {
  const text = shownText(task);
  const card = text ? parseSolutionCard(text, task.task) : null;
  const status = taskStatus(task, operations);
  return (
    <>
      <article
        className="answer-view dark-surface"
        data-testid="answer-view"
        data-state={task.status}
        data-revision={task.selected}
      >
        <p className="answer-question" data-testid="answer-question">
          {question}
        </p>
        {card && card.summary.length > 0 && (
          // Free text sums up in bullets; on one line their markers would only clutter it.
          <p className="overlay-shot-summary" data-testid="overlay-shot-summary">
            {card.summary.map((line) => line.replace(/^- /u, "")).join(" · ")}
          </p>
        )}
        {card && <SolutionCard card={card} />}
      </article>
      <Versions task={task} operations={operations} />
      {status && <TaskStatus status={status} />}
      <RefineForm task={task} operations={operations} />
    </>
  );
}
