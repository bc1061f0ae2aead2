// The copilot of one window: the live transcription of the call feeds the
// hint engine, whose answers and flags come back as React state together with
// the live session's own. Starting and stopping are the caller's.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import { type RefineAction, useLiveAnswer } from "../answers";
import { openHistoryDatabase, saveLocalScreenRevision } from "../history";
import { type ConversationMode, type LiveSource, useLiveTranscription } from "../live";
import { saveRevision } from "../screen";
import type { ServiceClient } from "../service";
import type { NativePort } from "../shell/bridge";
import { autoSuggestEnabled, Copilot } from "./copilot";

export type CopilotHookOptions = {
  port: NativePort;
  client: ServiceClient;
  source: LiveSource;
  mode: ConversationMode;
  paused: boolean;
  /** The call ended on its own: another account signed in. */
  onSessionInvalidated?: () => void;
};

export function useCopilot({ port, client, source, mode, paused, onSessionInvalidated }: CopilotHookOptions) {
  const { t } = useTranslation();
  const { refresher, call, account } = useAccount();
  // What the copilot reads when it acts: the latest of each.
  const now = useRef({
    call,
    accountId: account?.id ?? null,
    mode,
    sessionId: null as string | null,
    answer: null as Answer["answer"] | null,
    translate: t,
  });
  const [copilot] = useState(
    () =>
      new Copilot({
        answer: (request) => now.current.answer!(request),
        mode: () => now.current.mode,
        autoSuggestEnabled,
        sessionId: () => now.current.sessionId,
        call: () => now.current.call,
        accountId: () => now.current.accountId,
        saveScreenRevision: (save) =>
          saveRevision(
            {
              accountId: () => now.current.accountId,
              call: () => now.current.call,
              saveLocal: async (input) =>
                saveLocalScreenRevision(await openHistoryDatabase(port), {
                  ...input,
                  title: (n) => now.current.translate("session.screenSolutions.taskTitle", { n }),
                }),
            },
            save,
          ),
        shotQuestion: () => now.current.translate("overlay.hint.shot.question"),
        trace: (event, payload) => void port.invoke("qa_trace", { event, payload }).catch(() => undefined),
      }),
  );
  const live = useLiveTranscription({
    port,
    client,
    refresher,
    translate: t,
    source,
    mode,
    paused,
    onFinal: (text, info) => copilot.final(text, info),
    onFinalRevision: (text, key, lowConfidence) => copilot.finalRevision(text, key, lowConfidence),
    onSpeculationPartial: (text, key) => copilot.speculationPartial(text, key),
    onVad: (event) => copilot.vad(event.kind, event.silenceMs),
    onCandidateReply: (reply) => copilot.candidateReply(reply),
    onSessionInvalidated: () => {
      copilot.stop();
      onSessionInvalidated?.();
    },
  });
  const sessionId = live.binding?.sessionId ?? null;
  const answers = useLiveAnswer({ port, client, sessionId, mode, waitForCandidateReply: live.waitForCandidateContext });
  useEffect(() => {
    now.current = { call, accountId: account?.id ?? null, mode, sessionId, answer: answers.answer, translate: t };
  });

  useEffect(() => {
    if (paused) copilot.pause();
  }, [copilot, paused]);
  const accountId = account?.id ?? null;
  const lastAccount = useRef(accountId);
  useEffect(() => {
    if (accountId !== lastAccount.current) copilot.accountChanged();
    lastAccount.current = accountId;
  }, [copilot, accountId]);
  useEffect(() => () => copilot.stop(), [copilot]);

  const state = useSyncExternalStore(copilot.subscribe, copilot.getState);
  // Re-wordings stay with their entry for as long as the history holds it.
  const { keepVersions, refine: refineEntry } = answers;
  const { entries } = state.history;
  useEffect(() => keepVersions(entries.map((entry) => entry.episode)), [keepVersions, entries]);

  const { start: startLive, stop: stopLive } = live;
  const operations = useMemo(
    () => ({
      start: () => {
        copilot.begin();
        return startLive();
      },
      stop: () => {
        copilot.stop();
        return stopLive();
      },
      askNow: () => copilot.askNow(),
      historyPrevious: copilot.historyPrevious,
      historyNext: copilot.historyNext,
      historyLatest: copilot.historyLatest,
      historySelect: copilot.historySelect,
      askCode: copilot.askCode,
      closeCode: copilot.closeCode,
      showDesign: copilot.showDesign,
      retryDesign: copilot.retryDesign,
      closeDesign: copilot.closeDesign,
      askScreen: copilot.askScreen,
      holdScreenTask: copilot.holdScreenTask,
      reviseScreen: copilot.reviseScreen,
      cancelScreenRevision: copilot.cancelScreenRevision,
      retryScreenGeneration: copilot.retryScreenGeneration,
      retryScreenSave: copilot.retryScreenSave,
      selectScreenRevision: copilot.selectScreenRevision,
    }),
    [copilot, startLive, stopLive],
  );
  const shown = state.answer;
  const refine = useCallback(
    (action: RefineAction) => {
      if (!shown) return;
      const { episode, question, answer, state: answerState, liveSources } = shown;
      refineEntry({ episode, question, answer, state: answerState, liveSources }, action);
    },
    [refineEntry, shown],
  );

  return {
    ...live,
    ...state,
    ...operations,
    versions: answers.versions,
    refineRunning: answers.running,
    chooseVersion: answers.chooseVersion,
    notice: answers.notice,
    refine,
  };
}

type Answer = ReturnType<typeof useLiveAnswer>;
export type CopilotResult = ReturnType<typeof useCopilot>;
