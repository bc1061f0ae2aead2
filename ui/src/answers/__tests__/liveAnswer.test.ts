import { describe, expect, it } from "vitest";
import { BackendHttpError, ServiceClient, TokenRefresher } from "../../service";
import { fakeNative } from "../../shell/testing/fakeTransport";
import type { StreamAnswer } from "../answerCall";
import type { AnswerStreamRequest } from "../answerStream";
import { abortError } from "../errors";
import type { LiveSourceBinding } from "../liveSources";
import { type LiveAnswerRequest, streamLiveAnswer } from "../liveAnswer";
import { fakeServiceCall } from "./fakeServiceCall";

const KEY = `h.${btoa(JSON.stringify({ sub: "alice" }))}.sig`;
const QUESTION: Omit<LiveAnswerRequest, "signal"> = {
  kind: "prose",
  question: "what is a hash map",
  utteranceIds: ["1#u1", "1#u2"],
  lowConfidence: false,
  mode: "general",
};

type Script = (request: AnswerStreamRequest) => AsyncGenerator<string>;

function setup(scripts: Script[], world: { account?: boolean; session?: string | null } = {}) {
  const state = { session: "s1" as string | null, ...world };
  const replyWaits: string[] = [];
  const { port } = fakeNative({ qa_trace: () => null });
  const streamed: AnswerStreamRequest[] = [];
  const stream = ((request) => {
    streamed.push(request);
    return scripts[streamed.length - 1](request);
  }) as StreamAnswer;
  const { call, sent } = fakeServiceCall(() => ({ recorded: true }));
  const context = {
    client: new ServiceClient(() => Promise.reject(new Error("no network in tests"))),
    refresher: new TokenRefresher(port, () => Promise.reject(new Error("not refreshed here"))),
    port,
    storedKey: async () => KEY,
    liveSessionId: () => state.session,
    stream,
    call,
    account: () => (world.account === false ? null : { id: "alice", key: KEY }),
    waitForCandidateReply: async () => void replyWaits.push("waited"),
  };
  const ask = async (request: Partial<LiveAnswerRequest> = {}) => {
    const texts: string[] = [];
    const answer = streamLiveAnswer(context, { ...QUESTION, signal: new AbortController().signal, ...request });
    for (let next = await answer.next(); ; next = await answer.next()) {
      if (next.done) return { texts, result: next.value };
      texts.push(next.value);
    }
  };
  return { ask, streamed, sent, state, replyWaits };
}

async function* pieces(...texts: string[]): AsyncGenerator<string> {
  for (const text of texts) yield text;
}

describe("answering a question heard in the call", () => {
  it("streams a prose answer bound to the call, with the service's first-token time", async () => {
    const { ask, streamed } = setup([
      async function* (request) {
        request.onTiming?.({ firstTokenMs: 412.6, totalMs: 900 });
        yield* pieces("A hash map ", "stores pairs.");
      },
    ]);
    const firstToken: number[] = [];
    const { texts } = await ask({ onFirstToken: (ms) => firstToken.push(ms) });

    expect(texts).toEqual(["A hash map ", "stores pairs."]);
    expect(firstToken).toEqual([412.6]);
    const [request] = streamed;
    expect(request.body).toMatchObject({
      kind: "prose",
      transcript: "what is a hash map",
      sessionId: "s1",
      utteranceId: "1#u2",
      utteranceIds: ["1#u1", "1#u2"],
      liveSourceRequestId: request.liveSources?.binding.requestId,
    });
    expect(request.liveSources?.binding).toMatchObject({ ownerId: "alice", sessionId: "s1" });
  });

  it("sends a hint with the conversation so far and without a source binding", async () => {
    const { ask, streamed } = setup([() => pieces("Define it")]);
    const history = [{ role: "interviewer" as const, text: "we use Go", utteranceId: "1#u0" }];
    await ask({ kind: "skeleton", history });
    expect(streamed[0].body).toMatchObject({ kind: "skeleton", history });
    expect(streamed[0].body).not.toHaveProperty("liveSourceRequestId");
    expect(streamed[0].liveSources).toBeUndefined();
  });

  it.each<[LiveAnswerRequest["kind"], number]>([
    ["prose", 1],
    ["skeleton", 0],
    ["solution", 0],
    ["design", 0],
    ["shot", 0],
  ])("waits for the user's last reply before a %s answer %i times", async (kind, waits) => {
    const { ask, replyWaits } = setup([() => pieces("Answer")]);
    await ask({ kind });
    expect(replyWaits).toHaveLength(waits);
  });

  it.each([
    [new BackendHttpError(503, "down"), "overlay.hint.status.serverError"],
    [new BackendHttpError(401, "expired"), "account.signIn.required"],
    [new TypeError("Load failed"), "overlay.hint.status.offline"],
  ])("fails %o with the key of why, and tells the service", async (error, key) => {
    const { ask, sent } = setup([
      async function* () {
        yield "Partial";
        throw error;
      },
    ]);
    await expect(ask()).rejects.toThrow(key);
    expect(sent.some(({ body }) => (body as { kind: string }).kind === "error")).toBe(true);
  });

  it("passes an abort on as an abort, telling the service nothing", async () => {
    const { ask, sent } = setup([
      async function* () {
        yield "Partial";
        throw abortError();
      },
    ]);
    await expect(ask()).rejects.toMatchObject({ name: "AbortError" });
    expect(sent).toEqual([]);
  });

  it("reports a stream that ended without a word as a failure, not as an empty answer", async () => {
    const { ask } = setup([() => pieces(" ")]);
    await expect(ask()).rejects.toThrow("overlay.hint.status.serverError");
  });

  it("asks for a sign-in without calling the service when signed out", async () => {
    const { ask, streamed } = setup([], { account: false });
    await expect(ask()).rejects.toThrow("account.signIn.required");
    expect(streamed).toEqual([]);
  });

  it("keeps the sources only when the receipt checks out and the call is still the same", async () => {
    const receipt = (binding: LiveSourceBinding | null, then = () => {}): Script =>
      async function* (request) {
        yield "text";
        then();
        request.liveSources?.onReceipt(Promise.resolve(binding && { ...binding, ...request.liveSources.binding }));
      };
    const sources = { ownerId: "alice", sessionId: "s1", requestId: "r", answerDigest: "d" };
    const kept = await setup([receipt(sources)]).ask();
    expect(kept.result.liveSources).toMatchObject({ answerDigest: "d" });

    const refused = await setup([receipt(null)]).ask();
    expect(refused.result.liveSources).toBeNull();

    const ended = setup([receipt(sources, () => (ended.state.session = null))]);
    expect((await ended.ask()).result.liveSources).toBeNull();
  });
});
