// The overlay's answer: "Answer now" for the question heard so far, and its
// re-wordings. The answer and the refine runner are plain objects; this hook
// only feeds them the account and the call as they are when they ask.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useAccount } from "../account";
import type { ServiceClient } from "../service";
import type { NativePort } from "../shell/bridge";
import { readSecureStorage } from "../shell/secureStorage";
import { type AnswerCallDeps, callAnswer } from "./answerCall";
import type { RefineAction } from "./answerRequest";
import { LiveAnswer, type LiveQuestion } from "./liveAnswer";
import { type RefinedEntry, type RefineNotice, RefineRunner } from "./refineRunner";

export type LiveAnswerOptions = {
  port: NativePort;
  client: ServiceClient;
  /** The live session now (null when no call is open). */
  sessionId: string | null;
  mode: string;
  waitForCandidateReply: () => Promise<void>;
};

export function useLiveAnswer({ port, client, sessionId, mode, waitForCandidateReply }: LiveAnswerOptions) {
  const { account, accessKey, refresher, call } = useAccount();
  // What the long-lived objects read when they act: the latest of each.
  const now = useRef({ account, accessKey, call, sessionId, mode, waitForCandidateReply });
  useEffect(() => {
    now.current = { account, accessKey, call, sessionId, mode, waitForCandidateReply };
  });

  const [refined, setRefined] = useState<RefinedEntry | null>(null);
  const [notice, setNotice] = useState<RefineNotice | null>(null);

  const { answer, refiner } = useMemo(() => {
    const deps: AnswerCallDeps = {
      client,
      refresher,
      port,
      storedKey: () => readSecureStorage(port).then((stored) => stored.license_key ?? null),
      liveSessionId: () => now.current.sessionId,
    };
    const answer = new LiveAnswer({
      ...deps,
      call: (path, request) =>
        now.current.call ? now.current.call(path, request) : Promise.reject(new Error("account.signIn.required")),
      account: () => {
        const { account, accessKey } = now.current;
        return account && accessKey ? { id: account.id, key: accessKey } : null;
      },
      waitForCandidateReply: () => now.current.waitForCandidateReply(),
    });
    const refiner = new RefineRunner({
      call: (request) => callAnswer(deps, request),
      context: () => ({
        key: now.current.accessKey,
        accountId: now.current.account?.id ?? null,
        sessionId: now.current.sessionId,
        mode: now.current.mode,
      }),
      onEntry: setRefined,
      onDrop: (episode) => setRefined((shown) => (shown?.episode === episode ? null : shown)),
      onNotice: setNotice,
    });
    return { answer, refiner };
  }, [client, refresher, port]);
  useEffect(
    () => () => {
      answer.abort();
      refiner.abort();
    },
    [answer, refiner],
  );

  const state = useSyncExternalStore(answer.subscribe, answer.getState);

  const ask = useCallback(
    (question: Omit<LiveQuestion, "mode">) => {
      refiner.abort();
      setRefined(null);
      void answer.ask({ ...question, mode: now.current.mode });
    },
    [answer, refiner],
  );
  const refine = useCallback(
    (action: RefineAction) => {
      const shown = refined ?? {
        question: state.question,
        answer: state.text,
        state: state.streaming ? ("provisional" as const) : ("confirmed" as const),
        liveSources: state.sources,
      };
      refiner.start({ ...shown, question: state.question }, action);
    },
    [refiner, refined, state],
  );

  return { state, refined, notice, refining: refined?.state === "provisional", ask, refine };
}
