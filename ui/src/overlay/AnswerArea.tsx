// The answer part of the panel: the answer shown (a draft as its cleaned lead
// and supporting lines, revealed a line at a time; a confirmed answer in full),
// the way back through the call's earlier answers, and what became of them.
import { useTranslation } from "react-i18next";
import { AnswerView, type LiveSourceBinding } from "../answers";
import { answerBody, answerMarker, type CopilotResult, type HistoryView, panelText, useRevealedText } from "../hints";
import type { NativePort } from "../shell/bridge";
import { ScreenTaskView } from "./ScreenTaskView";

/** Opens the meeting in the dashboard at the part of the call the answer rests on. */
async function openAnswerSource(port: NativePort, sources: LiveSourceBinding) {
  const question = sources.sources?.find((source) => source.relation === "question");
  if (!question) return;
  await port.invoke("open_dashboard", { route: null });
  await port.emitTo("dashboard", "navigate-live-answer-source", {
    ownerId: sources.ownerId,
    sessionId: sources.sessionId,
    token: question.token,
  });
}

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
  const { answer, refined, notice, refining, refine, history } = copilot;
  const confirmed = refined ? refined.state === "confirmed" : answer?.state === "confirmed";
  const text = refined?.answer ?? answer?.answer ?? "";
  const revealed = useRevealedText(text, !confirmed);
  const draft = panelText(revealed);
  const sources = refined ? refined.liveSources : answer?.liveSources;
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
            <AnswerView
              question={answer.question}
              answer={confirmed ? answerBody(text) : [draft.lead, ...draft.supports].join("\n\n")}
              state={confirmed ? "confirmed" : "provisional"}
              kind="prose"
              firstTokenMs={refined ? null : answer.firstTokenMs}
              refining={refining}
              notice={notice}
              onRefine={confirmed ? refine : undefined}
            />
          )}
          <TaskOffers copilot={copilot} />
          {sources && (
            <button
              type="button"
              className="overlay-button overlay-sources"
              aria-label={t("overlay.hint.answerSources.openSourcesAria")}
              data-testid="overlay-answer-sources"
              onClick={() =>
                void openAnswerSource(port, sources).catch((error) => console.warn("Failed to open sources:", error))
              }
            >
              {t("overlay.hint.answerSources.button")}
            </button>
          )}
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
