import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ServiceClient, TokenRefresher } from "../../service";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { type AnswerCallRequest, callAnswer, SIGN_IN_REQUIRED } from "../answerCall";
import { RefineUnsupportedError } from "../errors";
import type { LiveSource, LiveSourceBinding } from "../liveSources";
import {
  type RefinableEntry,
  type RefineContext,
  type RefinedEntry,
  type RefineNotice,
  RefineRunner,
  type RunningRefine,
} from "../refineRunner";

const FIRST = 2_000_000_001;
/** The history entry re-worded. */
const ENTRY = 7;

/** One answer's stream, fed piece by piece by the test; aborting the request fails it as the real call does. */
class Stream {
  private readonly queue: (IteratorResult<string, unknown> | { error: unknown })[] = [];
  private wake: (() => void) | undefined;
  request!: AnswerCallRequest;

  piece(text: string) {
    return this.put({ done: false, value: text });
  }
  end(returned?: unknown) {
    return this.put({ done: true, value: returned });
  }
  fail(error: unknown) {
    return this.put({ error });
  }
  receipt(binding: LiveSourceBinding | null) {
    this.request.liveSources?.onReceipt(Promise.resolve(binding));
  }

  async *read(request: AnswerCallRequest): AsyncGenerator<string, unknown> {
    this.request = request;
    request.signal.addEventListener("abort", () => this.fail(new DOMException("aborted", "AbortError")));
    for (;;) {
      const next = this.queue.shift();
      if (!next) {
        await new Promise<void>((resolve) => (this.wake = resolve));
        continue;
      }
      if ("error" in next) throw next.error;
      if (next.done) return next.value;
      yield next.value;
    }
  }

  private async put(step: IteratorResult<string, unknown> | { error: unknown }) {
    this.queue.push(step);
    this.wake?.();
    await vi.advanceTimersByTimeAsync(0); // lets the runner take it in
  }
}

const entry = (overrides: Partial<RefinableEntry> = {}): RefinableEntry => ({
  question: "Why Rust?",
  answer: "Because it is safe and fast.",
  state: "confirmed",
  ...overrides,
});

const questionSource = (token: string): LiveSource => ({
  relation: "question",
  token,
  eventId: "7a4c1e2b-3d5f-4a6b-8c9d-0e1f2a3b4c5d",
  version: "a".repeat(64),
  quote: "Why Rust?",
  at: null,
});
const factSource = (token: string): LiveSource => ({
  relation: "profile_fact",
  token,
  profileId: "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e",
  profileRevision: 1,
  profileName: "Backend",
  factId: "f1",
  factVersion: "b".repeat(64),
  quote: "Five years of Rust",
  answerExcerpt: "Safe.",
});

function setup(start: Partial<RefineContext> = {}, call?: (request: AnswerCallRequest) => AsyncGenerator<string>) {
  const context: RefineContext = { key: "key-1", accountId: "acc-1", sessionId: "s1", mode: "coding", ...start };
  const streams: Stream[] = [];
  const log: string[] = [];
  const entries: RefinedEntry[] = [];
  const running: (RunningRefine | null)[] = [];
  const runner = new RefineRunner({
    call: (request) => {
      if (call) return call(request);
      const stream = new Stream();
      streams.push(stream);
      return stream.read(request);
    },
    context: () => context,
    onEntry: (shown) => {
      entries.push(shown);
      log.push(`${shown.state} ${shown.episode - FIRST} ${JSON.stringify(shown.answer)}`);
    },
    onDrop: (episode) => log.push(`drop ${episode - FIRST}`),
    onNotice: (notice: RefineNotice | null) => log.push(`notice ${notice}`),
    onRunning: (now) => running.push(now),
  });
  return { runner, context, streams, log, entries, running, stream: (index = 0) => streams[index] };
}

describe("RefineRunner", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.setItem("quillora_reasoning_level", "accuracy");
  });
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it.each([
    ["a provisional answer", entry({ state: "provisional" })],
    ["a screen-task card", entry({ card: { id: "shot" } })],
    ["a diagram", entry({ diagram: { title: "Feed" } })],
    ["a blank question", entry({ question: " \n" })],
    ["a blank answer", entry({ answer: "  " })],
  ])("does not refine %s", (_, refused) => {
    const { runner, streams } = setup();
    expect(runner.start(refused, "shorter", ENTRY)).toBeUndefined();
    expect(runner.busy).toBe(false);
    expect(streams).toEqual([]);
  });

  describe("the request", () => {
    it("asks for a prose re-wording of the answer, bound to the account's call", () => {
      const { runner, stream } = setup();
      runner.start(entry(), "deeper", ENTRY);
      const { request } = stream();
      const binding = request.liveSources?.binding;

      expect(request).toMatchObject({ key: "key-1", sessionId: "s1", kind: "prose", refine: true });
      expect(binding).toMatchObject({ ownerId: "acc-1", sessionId: "s1" });
      expect(request.body).toMatchObject({
        kind: "prose",
        mode: "coding",
        transcript: "Why Rust?",
        sessionId: "s1",
        refine: { action: "deeper", answer: "Because it is safe and fast." },
        liveSourceRequestId: binding?.requestId,
        reasoning: "accuracy",
      });
    });

    it("sends the first 6,000 characters of the answer, never half a character", () => {
      const { runner, stream } = setup();
      runner.start(entry({ answer: `${"a".repeat(5999)}😀😀 and more` }), "shorter", ENTRY);
      expect((stream().request.body.refine as { answer: string }).answer).toBe(`${"a".repeat(5999)}😀`);
    });

    it("has no source binding outside a call", () => {
      const { runner, stream } = setup({ sessionId: null });
      runner.start(entry(), "shorter", ENTRY);
      expect(stream().request.liveSources).toBeUndefined();
      expect(stream().request.body).not.toHaveProperty("liveSourceRequestId");
    });

    const sources = (owner: Partial<LiveSourceBinding>, list: LiveSource[]): LiveSourceBinding => ({
      ownerId: "acc-1",
      sessionId: "s1",
      requestId: "r",
      sources: list,
      ...owner,
    });
    it.each([
      [
        "this account's call",
        sources({}, [questionSource("t1"), factSource("f1"), questionSource("t2")]),
        ["t1", "t2"],
      ],
      ["another account", sources({ ownerId: "acc-2" }, [questionSource("t1")]), undefined],
      ["another call", sources({ sessionId: "s0" }, [questionSource("t1")]), undefined],
      ["only profile facts", sources({}, [factSource("f1")]), undefined],
      ["no sources", null, undefined],
    ])("cites again the question sources of %s", (_, liveSources, tokens) => {
      const { runner, stream } = setup();
      runner.start(entry({ liveSources }), "alternative", ENTRY);
      expect(stream().request.body.refineSourceTokens).toEqual(tokens);
    });
  });

  it("numbers its episodes from 2,000,000,001", () => {
    const { runner } = setup();
    expect(runner.start(entry(), "shorter", ENTRY)).toBe(FIRST);
    expect(runner.start(entry(), "shorter", ENTRY)).toBe(FIRST + 1);
  });

  it("shows the text as it streams and confirms it at the end", async () => {
    const { runner, stream, log } = setup();
    runner.start(entry(), "shorter", ENTRY);
    expect(runner.busy).toBe(true);
    await stream().piece("Safe");
    await stream().piece(" and fast.");
    expect(runner.busy).toBe(true);
    await stream().end();

    expect(log).toEqual(['provisional 0 "Safe"', 'provisional 0 "Safe and fast."', 'confirmed 0 "Safe and fast."']);
    expect(runner.busy).toBe(false);
  });

  describe("what it re-words", () => {
    it("ties every entry to the history entry and the action, and says while text is still to come", async () => {
      const { runner, stream, entries, running } = setup();
      runner.start(entry(), "deeper", ENTRY);
      expect(runner.reworking).toBe(ENTRY);
      expect(running).toEqual([{ of: ENTRY, waiting: true }]);
      await stream().piece("Safe");
      await stream().piece(" and fast.");
      expect(running).toEqual([
        { of: ENTRY, waiting: true },
        { of: ENTRY, waiting: false },
      ]);
      await stream().end();

      expect(running.at(-1)).toBeNull();
      expect(runner.reworking).toBeUndefined();
      expect(entries.map(({ of, action }) => ({ of, action }))).toEqual(Array(3).fill({ of: ENTRY, action: "deeper" }));
    });

    it.each([
      ["replaced by another", (runner: RefineRunner) => void runner.start(entry(), "shorter", ENTRY + 1)],
      ["failing before any text", (_: RefineRunner, s: Stream) => s.fail(new Error("stream broke"))],
      ["aborted", (runner: RefineRunner) => runner.abort()],
    ])("ends the wait for a refine %s", async (_, end) => {
      const { runner, stream, running } = setup();
      runner.start(entry(), "deeper", ENTRY);
      await end(runner, stream(0));
      expect(running.slice(1, 2)).toEqual([null]);
      expect(running.slice(2)).not.toContainEqual({ of: ENTRY, waiting: false });
    });
  });

  it.each([
    ["the returned text when longer", "Safe and fast, with no data races.", "Safe and fast, with no data races."],
    ["the streamed text when longer", "Safe", "Safe and fast."],
    ["the streamed text when nothing is returned", undefined, "Safe and fast."],
  ])("confirms %s", async (_, returned, confirmed) => {
    const { runner, stream, entries } = setup();
    runner.start(entry(), "shorter", ENTRY);
    await stream().piece("Safe and fast.");
    await stream().end(returned);
    expect(entries.at(-1)).toMatchObject({ state: "confirmed", answer: confirmed });
  });

  describe("the receipt of sources", () => {
    const receipt = (request: AnswerCallRequest): LiveSourceBinding => ({
      ...request.liveSources!.binding,
      sources: [questionSource("t9")],
    });

    it("confirms with sources pending, then shows them", async () => {
      const { runner, stream, entries } = setup();
      runner.start(entry(), "shorter", ENTRY);
      await stream().piece("Safe.");
      stream().receipt(receipt(stream().request));
      await stream().end();

      expect(entries.slice(1)).toEqual([
        expect.objectContaining({ state: "confirmed", liveSourcesPending: true, liveSources: null }),
        expect.objectContaining({
          state: "confirmed",
          liveSourcesPending: false,
          liveSources: receipt(stream().request),
        }),
      ]);
    });

    it("ends the wait without sources when none were verified", async () => {
      const { runner, stream, entries } = setup();
      runner.start(entry(), "shorter", ENTRY);
      await stream().piece("Safe.");
      stream().receipt(null);
      await stream().end();
      expect(entries.at(-1)).toMatchObject({ liveSourcesPending: false, liveSources: null });
    });

    it("is not shown once the request is over: an abort, another account or another call", async () => {
      for (const change of [
        (runner: RefineRunner) => runner.abort(),
        (_: RefineRunner, context: RefineContext) => (context.accountId = "acc-2"),
        (_: RefineRunner, context: RefineContext) => (context.sessionId = "s2"),
      ]) {
        const { runner, context, stream, entries } = setup();
        runner.start(entry(), "shorter", ENTRY);
        await stream().piece("Safe.");
        let settle!: (binding: LiveSourceBinding) => void;
        stream().request.liveSources?.onReceipt(new Promise((resolve) => (settle = resolve)));
        await stream().end();
        change(runner, context);
        settle(receipt(stream().request));
        await vi.advanceTimersByTimeAsync(0);
        expect(entries.at(-1)).toMatchObject({ liveSourcesPending: true });
      }
    });
  });

  it("runs one refine at a time: a new one aborts the running one and drops its entry", async () => {
    const { runner, stream, log } = setup();
    runner.start(entry(), "shorter", ENTRY);
    await stream(0).piece("Short");
    runner.start(entry(), "deeper", ENTRY);
    expect(stream(0).request.signal.aborted).toBe(true);
    await stream(0).piece(" late");
    await stream(1).piece("Deep");
    await stream(1).end();

    expect(log).toEqual(['provisional 0 "Short"', "drop 0", 'provisional 1 "Deep"', 'confirmed 1 "Deep"']);
  });

  it("drops the entry when the account or the call changes while it streams", async () => {
    const { runner, context, stream, log } = setup();
    runner.start(entry(), "shorter", ENTRY);
    await stream().piece("Short");
    context.sessionId = "s2";
    await stream().piece(" and more");
    await stream().end();

    expect(log).toEqual(['provisional 0 "Short"', "drop 0"]);
    expect(stream().request.signal.aborted).toBe(true);
    expect(runner.busy).toBe(false);
  });

  describe("failures", () => {
    it.each([
      ["an empty answer", [], (s: Stream) => s.end(), ["notice failed"]],
      ["a blank answer", [" "], (s: Stream) => s.end(), ['provisional 0 " "', "drop 0", "notice failed"]],
      ["a service without refine", [], (s: Stream) => s.fail(new RefineUnsupportedError()), ["notice unsupported"]],
      [
        "a missing key",
        ["Half"],
        (s: Stream) => s.fail(new Error(SIGN_IN_REQUIRED)),
        ['provisional 0 "Half"', "drop 0"],
      ],
      [
        "an abort from elsewhere",
        ["Half"],
        (s: Stream) => s.fail(new DOMException("Question changed", "AbortError")),
        ['provisional 0 "Half"', "drop 0"],
      ],
      [
        "a failure after some text",
        ["Half"],
        (s: Stream) => s.fail(new Error("stream broke")),
        ['provisional 0 "Half"', 'confirmed 0 "Half"', "notice failed"],
      ],
      ["a failure before any text", [], (s: Stream) => s.fail(new Error("stream broke")), ["notice failed"]],
    ])("after %s", async (_, texts, finish, expected) => {
      const { runner, stream, log } = setup();
      runner.start(entry(), "shorter", ENTRY);
      for (const text of texts) await stream().piece(text);
      await finish(stream());
      expect(log).toEqual(expected);
      expect(runner.busy).toBe(false);
    });

    it("drops the refine without a request when no key is stored", () => {
      const { runner, streams, log } = setup({ key: null });
      expect(runner.start(entry(), "shorter", ENTRY)).toBe(FIRST);
      expect(streams).toEqual([]);
      expect(runner.busy).toBe(false);
      expect(log).toEqual([]);
    });
  });

  describe("notices", () => {
    async function failed() {
      const setupResult = setup();
      setupResult.runner.start(entry(), "shorter", ENTRY);
      await setupResult.stream().end();
      return setupResult;
    }

    it("disappear after 4 s", async () => {
      const { log } = await failed();
      await vi.advanceTimersByTimeAsync(3999);
      expect(log).toEqual(["notice failed"]);
      await vi.advanceTimersByTimeAsync(1);
      expect(log).toEqual(["notice failed", "notice null"]);
    });

    it("disappear when a new refine starts or the runner is reset", async () => {
      const started = await failed();
      started.runner.start(entry(), "deeper", ENTRY);
      expect(started.log).toEqual(["notice failed", "notice null"]);

      const reset = await failed();
      reset.runner.abort();
      expect(reset.log).toEqual(["notice failed", "notice null"]);
      await vi.advanceTimersByTimeAsync(4000);
      expect(reset.log).toEqual(["notice failed", "notice null"]);
    });
  });
});

describe("RefineRunner over the service's stream", () => {
  const sse = (...events: string[]) => events.map((event) => `${event}\n\n`).join("");
  const text = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}`;
  const stop = `data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "stop" }] })}`;

  async function digest(answer: string) {
    const bytes = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(answer));
    return Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, "0")).join("");
  }

  function overService(reply: (body: Record<string, unknown>) => Promise<Response>) {
    const { port, transport } = fakeNative({ qa_trace: () => null });
    const sent: { url: string; headers: Record<string, string> }[] = [];
    const client = new ServiceClient(async (url, init) => {
      sent.push({ url, headers: init?.headers as Record<string, string> });
      return reply(JSON.parse(init?.body as string) as Record<string, unknown>);
    }, "https://service.test");
    const deps = {
      client,
      refresher: new TokenRefresher(port, () => Promise.reject(new Error("not refreshed here"))),
      port,
      storedKey: async () => "key-1",
      liveSessionId: () => "s1",
    };
    return { ...setup({}, (request) => callAnswer(deps, request)), sent, transport };
  }

  it("reports unsupported and shows nothing when the service does not confirm the refine", async () => {
    const { runner, log, transport } = overService(async () => new Response(sse(text("Short."), "data: [DONE]")));
    runner.start(entry(), "shorter", ENTRY);
    await vi.waitFor(() => expect(log).toEqual(["notice unsupported"]));
    expect(transport.argsOf("qa_trace")).toEqual([
      { event: "answer_failed", payload: { error: "refine is not supported by the server" } },
    ]);
  });

  it("confirms the re-worded answer with the sources it rests on", async () => {
    const { runner, entries, sent } = overService(async (body) => {
      const sources = {
        ownerId: "acc-1",
        sessionId: "s1",
        requestId: body.liveSourceRequestId,
        generationId: "2f0b7c3e-4d1a-4b8e-9c6f-0a1b2c3d4e5f",
        answerDigest: await digest("Safe and fast."),
        sources: [questionSource("t1")],
      };
      const events = [
        text("Safe "),
        text("and fast."),
        stop,
        `event: live-answer-sources\ndata: ${JSON.stringify(sources)}`,
      ];
      return new Response(sse(...events, "data: [DONE]"), { headers: { "x-companion-refine": "1" } });
    });
    const episode = runner.start(entry(), "shorter", ENTRY);

    await vi.waitFor(() =>
      expect(entries.at(-1)).toMatchObject({
        episode,
        state: "confirmed",
        liveSourcesPending: false,
        liveSources: { sources: [{ token: "t1" }] },
      }),
    );
    expect(sent).toEqual([
      {
        url: "https://service.test/api/orchestrate",
        headers: expect.objectContaining({ Authorization: "Bearer key-1" }),
      },
    ]);
    expect(entries.map(({ state, answer }) => `${state} ${answer}`)).toEqual([
      "provisional Safe ",
      "provisional Safe and fast.",
      "confirmed Safe and fast.",
      "confirmed Safe and fast.",
    ]);
  });
});
