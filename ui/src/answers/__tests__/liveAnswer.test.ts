import { describe, expect, it } from "vitest";
import { BackendHttpError, ServiceClient, TokenRefresher } from "../../service";
import { fakeNative } from "../../shell/testing/fakeTransport";
import type { StreamAnswer } from "../answerCall";
import type { AnswerStreamRequest } from "../answerStream";
import { abortError } from "../errors";
import type { LiveSourceBinding } from "../liveSources";
import { LiveAnswer, type LiveQuestion } from "../liveAnswer";
import { fakeServiceCall } from "./fakeServiceCall";

const KEY = `h.${btoa(JSON.stringify({ sub: "alice" }))}.sig`;
const QUESTION: LiveQuestion = {
  text: "what is a hash map",
  utteranceIds: ["1#u1", "1#u2"],
  lowConfidence: false,
  mode: "general",
};

type Script = (request: AnswerStreamRequest) => AsyncGenerator<string>;

function setup(scripts: Script[], world: { account?: boolean; session?: string | null } = {}) {
  const state = { session: "s1" as string | null, ...world };
  const { port } = fakeNative({ qa_trace: () => null });
  const streamed: AnswerStreamRequest[] = [];
  const stream = ((request) => {
    streamed.push(request);
    return scripts[streamed.length - 1](request);
  }) as StreamAnswer;
  const { call, sent } = fakeServiceCall(() => ({ recorded: true }));
  const answer = new LiveAnswer({
    client: new ServiceClient(() => Promise.reject(new Error("no network in tests"))),
    refresher: new TokenRefresher(port, () => Promise.reject(new Error("not refreshed here"))),
    port,
    storedKey: async () => KEY,
    liveSessionId: () => state.session,
    stream,
    call,
    account: () => (world.account === false ? null : { id: "alice", key: KEY }),
    waitForCandidateReply: async () => undefined,
  });
  return { answer, streamed, sent, state };
}

async function* pieces(...texts: string[]): AsyncGenerator<string> {
  for (const text of texts) yield text;
}

describe("answering the question heard so far", () => {
  it("streams a prose answer bound to the call, with its timing, and reports it visible once", async () => {
    const { answer, streamed, sent } = setup([
      async function* (request) {
        request.onTiming?.({ firstTokenMs: 412.6, totalMs: 900 });
        yield* pieces("A hash map ", "stores pairs.");
      },
    ]);
    const seen: string[] = [];
    answer.subscribe(() => seen.push(answer.getState().text));
    await answer.ask(QUESTION);

    expect(answer.getState()).toMatchObject({
      question: "what is a hash map",
      text: "A hash map stores pairs.",
      streaming: false,
      firstTokenMs: 413,
      errorKey: null,
    });
    expect(seen).toContain("A hash map ");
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
    expect(sent.map(({ path, body }) => [path, (body as { kind: string }).kind])).toEqual([
      ["/api/sessions/s1/observations", "visible_answer"],
    ]);
  });

  it("drops the answer before it when a new question is asked", async () => {
    let release!: () => void;
    const { answer } = setup([
      async function* (request) {
        yield "first ";
        await new Promise<void>((resolve) => (release = resolve));
        if (request.signal.aborted) throw abortError();
        yield "late";
      },
      () => pieces("second"),
    ]);
    const first = answer.ask(QUESTION);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await answer.ask({ ...QUESTION, text: "why Rust" });
    release();
    await first;
    expect(answer.getState()).toMatchObject({ episode: 2, question: "why Rust", text: "second", errorKey: null });
  });

  it.each([
    [new BackendHttpError(503, "down"), "overlay.hint.status.serverError"],
    [new BackendHttpError(401, "expired"), "account.signIn.required"],
    [new TypeError("Load failed"), "overlay.hint.status.offline"],
  ])("keeps what came before %o and says why it stopped", async (error, key) => {
    const { answer, sent } = setup([
      async function* () {
        yield "Partial";
        throw error;
      },
    ]);
    await answer.ask(QUESTION);
    expect(answer.getState()).toMatchObject({ text: "Partial", streaming: false, errorKey: key });
    expect(sent.some(({ body }) => (body as { kind: string }).kind === "error")).toBe(true);
  });

  it("reports a stream that ended without a word as a failure, not as an empty answer", async () => {
    const { answer } = setup([() => pieces()]);
    await answer.ask(QUESTION);
    expect(answer.getState()).toMatchObject({
      text: "",
      streaming: false,
      errorKey: "overlay.hint.status.serverError",
    });
  });

  it("asks for a sign-in without calling the service when signed out", async () => {
    const { answer, streamed } = setup([], { account: false });
    await answer.ask(QUESTION);
    expect(streamed).toEqual([]);
    expect(answer.getState().errorKey).toBe("account.signIn.required");
  });

  it("shows the sources only when the receipt checks out and the call is still the same", async () => {
    const receipt = (binding: LiveSourceBinding | null): Script =>
      async function* (request) {
        yield "text";
        request.liveSources?.onReceipt(Promise.resolve(binding && { ...binding, ...request.liveSources.binding }));
      };
    const sources = { ownerId: "alice", sessionId: "s1", requestId: "r", answerDigest: "d" };
    const kept = setup([receipt(sources)]);
    await kept.answer.ask(QUESTION);
    await Promise.resolve();
    expect(kept.answer.getState().sources).toMatchObject({ answerDigest: "d" });

    const refused = setup([receipt(null)]);
    await refused.answer.ask(QUESTION);
    await Promise.resolve();
    expect(refused.answer.getState().sources).toBeNull();
  });
});
