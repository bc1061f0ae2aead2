// The answer part of the panel: the answer shown (a draft as its cleaned lead
// and supporting lines, revealed a line at a time; a confirmed answer in full)
// with its re-wordings and what it rests on, the way back through the call's
// earlier answers, and what became of them.
import { type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import { AnswerView, type AnswerVersions, type LiveSourceBinding, shownVersion } from "../answers";
import { answerBody, answerMarker, type CopilotResult, type HistoryView, panelText, useRevealedText } from "../hints";
import type { NativePort } from "../shell/bridge";
import { AnswerSources } from "./AnswerSources";
import { ScreenTaskView } from "./ScreenTaskView";

/** Why there is no answer, or what went wrong with the last one, beyond what the status line says. */
function answerNoteKey({ nothingToAnswer, failureKey, updateFailed }: CopilotResult): string | null {
  if (nothingToAnswer) return "overlay.hint.status.askNowEmpty";
  if (failureKey) return updateFailed ? "overlay.hint.footer.answerKept" : failureKey;
  return null;
}

type HistoryNavigation = Pick<CopilotResult, "historyPrevious" | "historyNext" | "historyLatest">;

/** Back and forth through the call's answers, and back to the newest. */
function HistoryBar({ history, navigate }: { history: HistoryView; navigate: HistoryNavigation }) {
  const { t } = useTranslation();
  const { entries, position, newer } = history;
  if (entries.length < 2) return null;
  return (
    <nav className="overlay-history" aria-label={t("overlay.hint.history.navigation")} data-testid="overlay-history">
      <button
        type="button"
        className="overlay-history-step"
        aria-label={t("overlay.hint.history.previous")}
        data-testid="overlay-history-previous"
        disabled={position <= 1}
        onClick={navigate.historyPrevious}
      >
        ‹
      </button>
      <span data-testid="overlay-history-position">
        {t("overlay.hint.history.position", { n: position, max: entries.length })}
      </span>
      <button
        type="button"
        className="overlay-history-step"
        aria-label={t("overlay.hint.history.next")}
        data-testid="overlay-history-next"
        disabled={newer === 0}
        onClick={navigate.historyNext}
      >
        ›
      </button>
      {newer > 0 && (
        <button
          type="button"
          className="overlay-history-newer"
          aria-label={t("overlay.hint.history.openLatest")}
          data-testid="overlay-history-latest"
          onClick={navigate.historyLatest}
        >
          {t("overlay.hint.history.newer", { count: newer })}
        </button>
      )}
    </nav>
  );
}

/** The answer as first given and its re-wordings, once there are any. */
function VersionChoice({
  episode,
  versions,
  choose,
}: {
  episode: number;
  versions: AnswerVersions;
  choose: CopilotResult["chooseVersion"];
}) {
  const { t } = useTranslation();
  const kept = versions.get(episode);
  if (!kept || kept.refined.length === 0) return null;
  const version = (index: number) => t("overlay.hint.screenRevision.version", { number: index + 1 });
  return (
    <select
      className="overlay-answer-version"
      aria-label={t("overlay.hint.screenRevision.chooseVersion")}
      data-testid="overlay-answer-version"
      value={kept.chosen}
      onChange={(event) => choose(episode, Number(event.target.value))}
    >
      <option value={0}>{version(0)}</option>
      {kept.refined.map(({ episode: refined, action }, index) => (
        <option key={refined} value={index + 1}>
          {`${version(index + 1)} · ${t(`overlay.hint.refine.${action}`)}`}
        </option>
      ))}
    </select>
  );
}

/** The answer, or on request what it rests on. */
function AnswerOrSources({
  port,
  sources,
  children,
}: {
  port: NativePort;
  sources: LiveSourceBinding | null;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (open && sources) return <AnswerSources port={port} binding={sources} onBack={() => setOpen(false)} />;
  return (
    <>
      {children}
      {sources && (
        <button
          type="button"
          className="overlay-button overlay-sources"
          aria-label={t("overlay.hint.answerSources.openSourcesAria")}
          data-testid="overlay-answer-sources"
          onClick={() => setOpen(true)}
        >
          {t("overlay.hint.answerSources.button")}
        </button>
      )}
    </>
  );
}

/** The panels the shown answer offers and that are not open. */
function TaskOffers({ copilot }: { copilot: CopilotResult }) {
  const { t } = useTranslation();
  const { answer, code, design, designOffer, askCode, showDesign } = copilot;
  if (!answer || answer.state !== "confirmed") return null;
  const offersCode = !code && answerMarker(answer.answer) === "code";
  const offersDesign = !design && designOffer?.episode === answer.episode;
  if (!offersCode && !offersDesign) return null;
  return (
    <div className="overlay-task-offers">
      {offersCode && (
        <button type="button" className="overlay-button" data-testid="overlay-show-code" onClick={askCode}>
          {t("overlay.hint.code.show")}
        </button>
      )}
      {offersDesign && (
        <button type="button" className="overlay-button" data-testid="overlay-show-design" onClick={showDesign}>
          {t("overlay.hint.design.show")}
        </button>
      )}
    </div>
  );
}

export function AnswerArea({ port, copilot }: { port: NativePort; copilot: CopilotResult }) {
  const { t } = useTranslation();
  const { answer, versions, refineRunning, notice, refine, history } = copilot;
  const version = answer ? shownVersion(versions, answer.episode) : null;
  const shown = version ?? answer;
  const confirmed = shown?.state === "confirmed";
  const text = shown?.answer ?? "";
  const revealed = useRevealedText(text, !confirmed);
  const draft = panelText(revealed);
  const sources = shown?.liveSources?.sources?.length ? shown.liveSources : null;
  const noteKey = answerNoteKey(copilot);
  const card = answer?.card;
  return (
    <>
      {answer && (
        <div
          className="overlay-answer"
          data-overlay-part="hint"
          data-episode={answer.episode}
          data-sources={sources?.sources?.length ?? 0}
          data-card={card?.status}
        >
          <HistoryBar history={history} navigate={copilot} />
          {card ? (
            <ScreenTaskView
              task={card}
              question={answer.question || t("overlay.hint.shot.question")}
              operations={copilot}
            />
          ) : (
            // Another answer or version shown starts without its sources open.
            <AnswerOrSources key={version?.episode ?? answer.episode} port={port} sources={sources}>
              <AnswerView
                question={answer.question}
                answer={confirmed ? answerBody(text) : [draft.lead, ...draft.supports].join("\n\n")}
                state={confirmed ? "confirmed" : "provisional"}
                kind="prose"
                firstTokenMs={version ? null : answer.firstTokenMs}
                refining={refineRunning?.of === answer.episode}
                notice={notice}
                onRefine={confirmed ? refine : undefined}
              />
              <VersionChoice episode={answer.episode} versions={versions} choose={copilot.chooseVersion} />
            </AnswerOrSources>
          )}
          <TaskOffers copilot={copilot} />
        </div>
      )}
      {noteKey && (
        <p className="overlay-note" data-overlay-part="hint" data-testid="overlay-answer-note" data-note={noteKey}>
          {t(noteKey)}
        </p>
      )}
    </>
  );
}
