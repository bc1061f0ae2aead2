import { afterEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError, ServiceClient, TokenRefresher } from "../../service";
import { MAX_SHOWN_LENGTH } from "../../shell/markdown";
import { fakeNative } from "../../shell/testing/fakeTransport";
import type { AnswerStreamRequest } from "../answerStream";
import {
  type AnswerCallDeps,
  type AnswerCallRequest,
  callAnswer,
  type CandidateReplyCheck,
  SIGN_IN_REQUIRED,
  type StreamAnswer,
} from "../answerCall";

// Access keys as the service issues them: three parts, the account in `sub`.
const keyOf = (account: string, serial: number) => `h.${btoa(JSON.stringify({ sub: account, serial }))}.sig`;
const ALICE_1 = keyOf("alice", 1);
const ALICE_2 = keyOf("alice", 2);
const BOB = keyOf("bob", 1);

type Attempt = () => AsyncGenerator<string, unknown>;

async function* pieces(...texts: string[]): AsyncGenerator<string, unknown> {
  for (const text of texts) yield text;
  return texts.join("");
}

async function* failing(error: unknown, ...before: string[]): AsyncGenerator<string, unknown> {
  yield* before;
  throw error;
}

const refused = (status: number) => failing(new BackendHttpError(status, "refused"));

/** A call whose stream plays one attempt per request; the stored key and the live session can change meanwhile. */
function setup(attempts: Attempt[], world: { stored?: string | null; session?: string | null } = {}) {
  const state = { stored: ALICE_1 as string | null, session: "s1" as string | null, ...world };
  const { port, transport } = fakeNative({
    secure_storage_get: () => ({ license_key: state.stored, account: null, generation: null }),
    qa_trace: () => null,
  });
  const client = new ServiceClient(() => Promise.reject(new Error("no network in tests")));
  const streamed: AnswerStreamRequest[] = [];
  const stream = ((request) => {
    streamed.push(request);
    const attempt = attempts[streamed.length - 1];
    if (!attempt) throw new Error("unexpected attempt");
    return attempt();
  }) as StreamAnswer;
  const deps: AnswerCallDeps = {
    client,
    refresher: new TokenRefresher(port, () => Promise.reject(new Error("not refreshed here"))),
    port,
    storedKey: async () => state.stored,
    liveSessionId: () => state.session,
    stream,
  };
  const request = (overrides: Partial<AnswerCallRequest> = {}): AnswerCallRequest => ({
    key: ALICE_1,
    sessionId: "s1",
    body: { transcript: "Why Rust?" },
    kind: "prose",
    refine: false,
    signal: new AbortController().signal,
    ...overrides,
  });
  const traces = () => transport.argsOf("qa_trace");
  return { state, deps, request, streamed, client, traces };
}

async function read(generator: AsyncGenerator<string, unknown>) {
  const texts: string[] = [];
  for (let next = await generator.next(); ; next = await generator.next()) {
    if (next.done) return { texts, returned: next.value };
    texts.push(next.value);
  }
}

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error as { name: string; message: string },
  );

describe("callAnswer", () => {
  it("streams the answer with the key and the service client, and hands on what the stream returns", async () => {
    const { deps, request, streamed, client, traces } = setup([() => pieces("Because ", "it is safe.")]);
    const onTiming = vi.fn();

    expect(await read(callAnswer(deps, request({ onTiming })))).toEqual({
      texts: ["Because ", "it is safe."],
      returned: "Because it is safe.",
    });
    expect(streamed).toEqual([
      expect.objectContaining({ client, key: ALICE_1, body: { transcript: "Why Rust?" }, kind: "prose", onTiming }),
    ]);
    expect(streamed[0]).not.toHaveProperty("sessionId");
    expect(traces()).toEqual([]);
  });

  it("stops reading a runaway answer once it is longer than can be shown, releasing the stream", async () => {
    let released = false;
    async function* endless(): AsyncGenerator<string, unknown> {
      try {
        for (;;) yield "x".repeat(1000);
      } finally {
        released = true;
      }
    }
    const { deps, request } = setup([endless]);
    const { texts } = await read(callAnswer(deps, request()));
    expect(texts.join("").length).toBe(MAX_SHOWN_LENGTH + 1000);
    expect(released).toBe(true);
  });

  it("repeats a refused request once with the refreshed key", async () => {
    const { state, deps, request, streamed } = setup([() => refused(401), () => pieces("ok")]);
    state.stored = ALICE_2; // another window refreshed the key meanwhile

    expect((await read(callAnswer(deps, request()))).texts).toEqual(["ok"]);
    expect(streamed.map((made) => made.key)).toEqual([ALICE_1, ALICE_2]);
  });

  describe("before the request", () => {
    it.each([
      ["the stored key belongs to another account", { stored: BOB }, "Error", SIGN_IN_REQUIRED],
      ["no key is stored", { stored: null }, "Error", SIGN_IN_REQUIRED],
      ["the live session changed", { session: "s2" }, "AbortError", "The operation was aborted."],
      ["the call ended", { session: null }, "AbortError", "The operation was aborted."],
    ])("fails without a request when %s", async (_, world, name, message) => {
      const { deps, request, streamed, traces } = setup([() => pieces("never")], world);
      expect(await failureOf(read(callAnswer(deps, request())))).toMatchObject({ name, message });
      expect(streamed).toEqual([]);
      expect(traces()).toEqual(name === "AbortError" ? [] : [{ event: "answer_failed", payload: { error: message } }]);
    });

    it("sends nothing once aborted", async () => {
      const { deps, request, streamed } = setup([() => pieces("never")]);
      const controller = new AbortController();
      controller.abort();
      expect((await failureOf(read(callAnswer(deps, request({ signal: controller.signal }))))).name).toBe("AbortError");
      expect(streamed).toEqual([]);
    });
  });

  describe("before the retry", () => {
    it("asks to sign in when the refused key was replaced by another account's", async () => {
      const { state, deps, request, streamed } = setup([
        () => {
          state.stored = BOB;
          return refused(401);
        },
        () => pieces("never"),
      ]);
      expect((await failureOf(read(callAnswer(deps, request())))).message).toBe(SIGN_IN_REQUIRED);
      expect(streamed).toHaveLength(1);
    });

    it("aborts when the live session changed after the refusal", async () => {
      const { state, deps, request, streamed } = setup([
        () => {
          state.stored = ALICE_2;
          state.session = "s2";
          return refused(401);
        },
        () => pieces("never"),
      ]);
      expect((await failureOf(read(callAnswer(deps, request())))).name).toBe("AbortError");
      expect(streamed).toHaveLength(1);
    });
  });

  describe("failures", () => {
    it.each([
      ["a refusal of the service", refused(503), "refused"],
      ["a failure mid-stream", failing(new Error("stream broke"), "half"), "stream broke"],
      ["a failure text of the native side", failing("connection reset"), "connection reset"],
    ])("traces %s as answer_failed and passes it on", async (_, attempt, error) => {
      const { deps, request, traces } = setup([() => attempt]);
      const failure = await failureOf(read(callAnswer(deps, request())));
      expect(failure instanceof Error ? failure.message : failure).toBe(error);
      expect(traces()).toEqual([{ event: "answer_failed", payload: { error } }]);
    });

    it("ends an aborted answer without a trace", async () => {
      const controller = new AbortController();
      const { deps, request, traces } = setup([
        () => {
          controller.abort();
          return failing(new DOMException("The operation was aborted.", "AbortError"), "half");
        },
      ]);
      expect((await failureOf(read(callAnswer(deps, request({ signal: controller.signal }))))).name).toBe("AbortError");
      expect(traces()).toEqual([]);
    });
  });

  it("releases the stream when the reader stops early", async () => {
    let released = false;
    const { deps, request } = setup([
      async function* () {
        try {
          yield "one";
          yield "two";
        } finally {
          released = true;
        }
      },
    ]);
    for await (const text of callAnswer(deps, request())) {
      expect(text).toBe("one");
      break;
    }
    expect(released).toBe(true);
  });

  describe("the user's last reply", () => {
    afterEach(() => vi.useRealTimers());

    const check = (wait: CandidateReplyCheck["wait"]): CandidateReplyCheck => ({ utteranceIds: ["1#a", "1#b"], wait });

    it.each([
      ["the same utterances", () => Promise.resolve({ utteranceIds: ["1#b", "1#a", "1#b"] })],
      ["nothing known", () => Promise.resolve(null)],
      ["a failed wait", () => Promise.reject(new Error("channel closed"))],
    ])("asks once the reply settles with %s", async (_, wait) => {
      const { deps, request, streamed } = setup([() => pieces("ok")]);
      expect((await read(callAnswer(deps, request({ candidateReply: check(wait) })))).texts).toEqual(["ok"]);
      expect(streamed).toHaveLength(1);
    });

    it.each([
      ["split off an utterance", ["1#a"]],
      ["added one", ["1#a", "1#b", "1#c"]],
      ["replaced one", ["1#a", "1#c"]],
    ])("refuses when the reply %s of the question", async (_, utteranceIds) => {
      const { deps, request, streamed, traces } = setup([() => pieces("never")]);
      const answer = callAnswer(deps, request({ candidateReply: check(() => Promise.resolve({ utteranceIds })) }));
      expect(await failureOf(read(answer))).toMatchObject({
        name: "AbortError",
        message: "Question changed after candidate reply",
      });
      expect(streamed).toEqual([]);
      expect(traces()).toEqual([]);
    });

    it("waits at most 1.5 s", async () => {
      vi.useFakeTimers();
      const { deps, request, streamed } = setup([() => pieces("ok")]);
      const answer = read(callAnswer(deps, request({ candidateReply: check(() => new Promise(() => {})) })));
      await vi.advanceTimersByTimeAsync(1499);
      expect(streamed).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect((await answer).texts).toEqual(["ok"]);
    });

    it("stops when aborted while waiting", async () => {
      const controller = new AbortController();
      const { deps, request, streamed } = setup([() => pieces("never")]);
      const wait = () => {
        controller.abort();
        return Promise.resolve(null);
      };
      const answer = callAnswer(deps, request({ signal: controller.signal, candidateReply: check(wait) }));
      expect((await failureOf(read(answer))).name).toBe("AbortError");
      expect(streamed).toEqual([]);
    });
  });
});
