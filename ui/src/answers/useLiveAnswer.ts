// The answer calls of a live call: the one that streams hints and answers, and
// the re-wordings of a shown answer, kept as versions of the history entry they
// re-word. The calls and the refine runner are plain objects; this hook only
// feeds them the account and the call as they are when they ask.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type ServiceCall, useAccount } from "../account";
import type { ServiceClient } from "../service";
import type { NativePort } from "../shell/bridge";
import { readSecureStorage } from "../shell/secureStorage";
import { type AnswerCallDeps, callAnswer, SIGN_IN_REQUIRED } from "./answerCall";
import type { RefineAction } from "./answerRequest";
import {
  type AnswerVersions,
  chooseVersion,
  NO_VERSIONS,
  shownVersion,
  versionsKept,
  withoutVersion,
  withVersion,
} from "./answerVersions";
import { type LiveAnswerContext, type LiveAnswerRequest, streamLiveAnswer } from "./liveAnswer";
import { type RefinableEntry, type RefineNotice, RefineRunner, type RunningRefine } from "./refineRunner";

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

  const [versions, setVersions] = useState<AnswerVersions>(NO_VERSIONS);
  const [running, setRunning] = useState<RunningRefine | null>(null);
  const [notice, setNotice] = useState<RefineNotice | null>(null);

  const { answer, refiner } = useMemo(() => {
    const deps: AnswerCallDeps = {
      client,
      refresher,
      port,
      storedKey: () => readSecureStorage(port).then((stored) => stored.license_key ?? null),
      liveSessionId: () => now.current.sessionId,
    };
    const serviceCall: ServiceCall = (path, request) =>
      now.current.call ? now.current.call(path, request) : Promise.reject(new Error(SIGN_IN_REQUIRED));
    const context: LiveAnswerContext = {
      ...deps,
      call: serviceCall,
      account: () => {
        const { account, accessKey } = now.current;
        return account && accessKey ? { id: account.id, key: accessKey } : null;
      },
      waitForCandidateReply: () => now.current.waitForCandidateReply(),
    };
    const answer = (request: LiveAnswerRequest) => streamLiveAnswer(context, request);
    const refiner = new RefineRunner({
      call: (request) => callAnswer(deps, request),
      context: () => ({
        key: now.current.accessKey,
        accountId: now.current.account?.id ?? null,
        sessionId: now.current.sessionId,
        mode: now.current.mode,
      }),
      onEntry: (version) => setVersions((all) => withVersion(all, version)),
      onDrop: (episode) => setVersions((all) => withoutVersion(all, episode)),
      onNotice: setNotice,
      onRunning: setRunning,
    });
    return { answer, refiner };
  }, [client, refresher, port]);
  useEffect(() => () => refiner.abort(), [refiner]);

  /** Re-words the history entry's answer, or its re-wording when one is shown. */
  const refine = useCallback(
    (entry: RefinableEntry & { episode: number }, action: RefineAction) =>
      refiner.start(shownVersion(versions, entry.episode) ?? entry, action, entry.episode),
    [refiner, versions],
  );
  const choose = useCallback((of: number, chosen: number) => setVersions((all) => chooseVersion(all, of, chosen)), []);
  /** The history now holds these entries: the versions of the others go, and a re-wording of one stops. */
  const keepVersions = useCallback(
    (episodes: readonly number[]) => {
      const reworking = refiner.reworking;
      if (reworking !== undefined && !episodes.includes(reworking)) refiner.abort();
      setVersions((all) => versionsKept(all, episodes));
    },
    [refiner],
  );

  return { answer, versions, running, notice, refine, chooseVersion: choose, keepVersions };
}
