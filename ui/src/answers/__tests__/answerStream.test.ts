import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { BackendHttpError, ServiceClient } from "../../service";
import type { AnswerKind } from "../answerRequest";
import { streamAnswer, type AnswerStreamRequest, type AnswerTiming } from "../answerStream";
import type { LiveSourceBinding, ProfileFactSource, QuestionSource } from "../liveSources";

// --- server-sent events as the service writes them ---

const data = (payload: unknown) => `data: ${JSON.stringify(payload)}\n\n`;
const event = (name: string, payload: unknown) =>
  `event: ${name}\ndata: ${typeof payload === "string" ? payload : JSON.stringify(payload)}\n\n`;
const piece = (content: string) => data({ choices: [{ delta: { content }, finish_reason: null }] });
const finish = (reason = "stop") => data({ choices: [{ delta: {}, finish_reason: reason }] });
const timing = data({ type: "timing", firstTokenMs: 120.4, totalMs: 900 });
const DONE = "data: [DONE]\n\n";

const BINDING: LiveSourceBinding = {
  ownerId: "acc-1",
  sessionId: "s1",
  requestId: "6f1c2b9a-1d2e-4f30-8a4b-5c6d7e8f9a0b",
};
const QUESTION_SOURCE: QuestionSource = {
  relation: "question",
  token: "tok-q",
  eventId: "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
  version: "a".repeat(64),
  quote: "Why Rust?",
  at: null,
};
const EXCERPT = "I have used Rust for five years.";
const FACT_SOURCE: ProfileFactSource = {
  relation: "profile_fact",
  token: "tok-f",
  profileId: "1b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d",
  profileRevision: 2,
  profileName: "Backend",
  factId: "rust",
  factVersion: "b".repeat(64),
  quote: "Five years of Rust",
  answerExcerpt: EXCERPT,
};

const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

/** The binding the service sends for `text`. */
const receiptFor = (text: string, changes: Partial<Record<string, unknown>> = {}) => ({
  ...BINDING,
  generationId: "2c3d4e5f-6071-4b8c-9dae-1f2a3b4c5d6e",
  answerDigest: sha256(text),
  sources: [QUESTION_SOURCE],
  ...changes,
});
const sources = (text: string, changes?: Partial<Record<string, unknown>>) =>
  event("live-answer-sources", receiptFor(text, changes));

const SHOT_SOURCE = { frameCount: 1, comment: "what does it print", conversation: [] };
const shotSource = event("shot-source", SHOT_SOURCE);

// --- playing a script through the reader ---

type Script = { kind: AnswerKind; sse: string; body?: Record<string, unknown> };
type Outcome = {
  text: string;
  error?: string;
  timings: AnswerTiming[];
  shotSources: unknown[];
  receipt?: LiveSourceBinding | null;
};

const outcome = (expected: Partial<Outcome>): Outcome => ({ text: "", timings: [], shotSources: [], ...expected });
const prose = (sse: string): Script => ({ kind: "prose", sse });
const shot = (sse: string, action = "initial"): Script => ({ kind: "shot", sse, body: { shotRevision: { action } } });

function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  let next = 0;
  return new ReadableStream({
    pull(controller) {
      if (next < chunks.length) controller.enqueue(chunks[next++]);
      else controller.close();
    },
  });
}

const clientAnswering = (respond: () => Response | Promise<Response>) =>
  new ServiceClient(async () => respond(), "http://service.test", "0.1.7");

function request(script: Script, client: ServiceClient, overrides: Partial<AnswerStreamRequest> = {}) {
  return {
    client,
    key: "k1",
    body: script.body ?? { transcript: "Why Rust?" },
    kind: script.kind,
    refine: false,
    signal: new AbortController().signal,
    ...overrides,
  };
}

async function play(script: Script, chunks: Uint8Array[]): Promise<Outcome> {
  const played = outcome({});
  let receipt: Promise<LiveSourceBinding | null> | undefined;
  const client = clientAnswering(
    () => new Response(bodyOf(chunks), { headers: { "Content-Type": "text/event-stream" } }),
  );
  const pieces = streamAnswer({
    ...request(script, client),
    onTiming: (timing) => played.timings.push(timing),
    onShotSource: (source) => played.shotSources.push(source),
    liveSources:
      script.kind === "prose" ? { binding: BINDING, onReceipt: (settled) => (receipt = settled) } : undefined,
  });
  try {
    for await (const text of pieces) played.text += text;
  } catch (error) {
    played.error = (error as Error).name;
  }
  if (receipt) played.receipt = await receipt;
  return played;
}

// Every way of cutting the same bytes must read the same: whole, byte by byte (for all but the
// largest), and a few seeded random splits.
function chunkings(bytes: Uint8Array): [string, Uint8Array[]][] {
  const ways: [string, Uint8Array[]][] = [["one piece", [bytes]]];
  if (bytes.length <= 128 * 1024) ways.push(["byte by byte", Array.from(bytes, (_, at) => bytes.subarray(at, at + 1))]);
  for (const seed of [1, 2, 3]) ways.push([`random split ${seed}`, randomSplit(bytes, seed)]);
  return ways;
}

function randomSplit(bytes: Uint8Array, seed: number): Uint8Array[] {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const largest = Math.max(16, Math.floor(bytes.length / 256));
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length;) {
    const size = 1 + Math.floor(random() * largest);
    chunks.push(bytes.subarray(at, at + size));
    at += size;
  }
  return chunks;
}

const ANSWER = "Rust is fast. Ownership — no GC. 日本語 🦀";
const PARAGRAPHS = `Intro.\n\n  ${EXCERPT}  \n \nEnd.`;
const HUGE = "x".repeat(5 * 1024 * 1024);
const AT_LIMIT = "é".repeat(48 * 1024); // 96 KiB of UTF-8 in half as many characters

describe("reading an answer's stream", () => {
  it.each<[string, Script, Outcome]>([
    [
      "a prose answer with its sources, split into pieces",
      prose(
        piece("Rust is fast. ") + piece("Ownership — no GC. 日本語 🦀") + finish() + sources(ANSWER) + timing + DONE,
      ),
      outcome({ text: ANSWER, timings: [{ firstTokenMs: 120.4, totalMs: 900 }], receipt: receiptFor(ANSWER) }),
    ],
    [
      "text, then the sources, then more text: the text but no receipt",
      prose(piece("Rust") + finish() + sources("Rust") + piece(" is fast.") + DONE),
      outcome({ text: "Rust is fast.", receipt: null }),
    ],
    [
      "text after the finish",
      prose(piece("Rust") + finish() + piece(" is fast.") + sources("Rust is fast.") + DONE),
      outcome({ text: "Rust is fast.", receipt: null }),
    ],
    [
      "sources whose digest is another text's",
      prose(piece(ANSWER) + finish() + sources(`${ANSWER}.`) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "sources before the finish",
      prose(piece(ANSWER) + sources(ANSWER) + finish() + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "two finishes",
      prose(piece(ANSWER) + finish() + finish() + sources(ANSWER) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "a finish other than stop",
      prose(piece(ANSWER) + finish("length") + sources(ANSWER) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "a finish before any text",
      prose(finish() + piece(ANSWER) + sources(ANSWER) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "two source lists",
      prose(piece(ANSWER) + finish() + sources(ANSWER) + sources(ANSWER) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "a malformed source list",
      prose(piece(ANSWER) + finish() + sources(ANSWER, { sources: [] }) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "an error chunk before the text",
      prose(data({ error: "upstream hiccup" }) + piece(ANSWER) + finish() + sources(ANSWER) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "an error event after the sources",
      prose(piece(ANSWER) + finish() + sources(ANSWER) + event("error", { error: "late" }) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "sources for another request",
      prose(piece(ANSWER) + finish() + sources(ANSWER, { requestId: "7f1c2b9a-1d2e-4f30-8a4b-5c6d7e8f9a0b" }) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "sources for another session",
      prose(piece(ANSWER) + finish() + sources(ANSWER, { sessionId: "s2" }) + DONE),
      outcome({ text: ANSWER, receipt: null }),
    ],
    [
      "a profile fact quoting one of the answer's paragraphs",
      prose(piece(PARAGRAPHS) + finish() + sources(PARAGRAPHS, { sources: [FACT_SOURCE] }) + DONE),
      outcome({ text: PARAGRAPHS, receipt: receiptFor(PARAGRAPHS, { sources: [FACT_SOURCE] }) }),
    ],
    [
      "a profile fact quoting part of a paragraph",
      prose(
        piece(`${EXCERPT} Mostly services.`) +
          finish() +
          sources(`${EXCERPT} Mostly services.`, { sources: [FACT_SOURCE] }) +
          DONE,
      ),
      outcome({ text: `${EXCERPT} Mostly services.`, receipt: null }),
    ],
    [
      "blank text",
      prose(piece("  \n ") + finish() + sources("  \n ") + DONE),
      outcome({ text: "  \n ", receipt: null }),
    ],
    [
      "96 KiB of text",
      prose(piece(AT_LIMIT) + finish() + sources(AT_LIMIT) + DONE),
      outcome({ text: AT_LIMIT, receipt: receiptFor(AT_LIMIT) }),
    ],
    [
      "one byte over 96 KiB",
      prose(piece(AT_LIMIT) + piece("!") + finish() + sources(`${AT_LIMIT}!`) + DONE),
      outcome({ text: `${AT_LIMIT}!`, receipt: null }),
    ],
    [
      "a single line of 5 MB",
      prose(piece(HUGE) + finish() + sources(HUGE) + DONE),
      outcome({ text: HUGE, receipt: null }),
    ],
    [
      "a prose stream cut in the middle of a line: the text so far, no receipt",
      prose(
        piece("Rust ") + piece("is") + finish() + sources("Rust is") + 'data: {"choices":[{"delta":{"content":"fast',
      ),
      outcome({ text: "Rust is", receipt: null }),
    ],
    [
      "nothing after [DONE] is read",
      prose(piece(ANSWER) + finish() + sources(ANSWER) + DONE + piece(" more")),
      outcome({ text: ANSWER, receipt: receiptFor(ANSWER) }),
    ],
    [
      "lines that are no data and data that is no chunk are skipped",
      {
        kind: "skeleton",
        sse:
          ': keep-alive\nid: 7\nretry: 10\ndata: {oops\ndata: 42\ndata: "text"\ndata: null\ndata: [1]\n' +
          'data: {"choices":[]}\ndata: {"choices":[{"delta":{"content":5}}]}\ndata: {"choices":[{"delta":{"content":""}}]}\n' +
          data({ type: "timing", firstTokenMs: "fast", totalMs: 1 }) +
          piece("ok") +
          DONE,
      },
      outcome({ text: "ok" }),
    ],
    [
      "lines are trimmed, CRLF endings included",
      {
        kind: "skeleton",
        sse: 'data:{"choices":[{"delta":{"content":"a"}}]}\r\n\r\n   data:   {"choices":[{"delta":{"content":"b"}}]}   \r\n',
      },
      outcome({ text: "ab" }),
    ],
    [
      "side events of other kinds carry no text",
      {
        kind: "skeleton",
        sse:
          event("live-answer-sources", { choices: [{ delta: { content: "leak" } }] }) + shotSource + piece("ok") + DONE,
      },
      outcome({ text: "ok" }),
    ],
    [
      "a screen task with its source",
      shot(piece("It prints ") + piece("42.") + finish() + shotSource + timing + DONE),
      outcome({ text: "It prints 42.", shotSources: [SHOT_SOURCE], timings: [{ firstTokenMs: 120.4, totalMs: 900 }] }),
    ],
    [
      "an event name is used by the next data line only",
      shot(`event: shot-source\ndata: ${JSON.stringify(SHOT_SOURCE)}\n${piece("after")}${DONE}`),
      outcome({ text: "after", shotSources: [SHOT_SOURCE] }),
    ],
    [
      "a blank line between event: and data: makes an ordinary chunk",
      shot(`event: error\n\n${piece("fine")}${finish()}${DONE}`),
      outcome({ text: "fine" }),
    ],
    [
      "a first screen revision without a source",
      shot(piece("Plain answer.") + finish() + DONE),
      outcome({ text: "Plain answer." }),
    ],
    [
      "[DONE] named as an error event ends a screen task as incomplete",
      shot(`${piece("It prints")}event: error\n${DONE}`),
      outcome({ text: "It prints", error: "IncompleteScreenGenerationError" }),
    ],
    [
      "an error chunk in a screen task",
      shot(piece("It prints") + data({ type: "error", error: "upstream" }) + DONE),
      outcome({ text: "It prints", error: "IncompleteScreenGenerationError" }),
    ],
    [
      "a screen task cut short by its length",
      shot(piece("It prints") + finish("length") + shotSource + DONE),
      outcome({ text: "It prints", error: "IncompleteScreenGenerationError" }),
    ],
    [
      "a second screen source",
      shot(piece("42") + finish() + shotSource + shotSource + DONE),
      outcome({ text: "42", shotSources: [SHOT_SOURCE], error: "IncompleteScreenGenerationError" }),
    ],
    [
      "an unreadable screen source",
      shot(piece("42") + finish() + event("shot-source", "{frameCount") + DONE),
      outcome({ text: "42", error: "IncompleteScreenGenerationError" }),
    ],
    [
      "a screen refinement without its source",
      shot(piece("Clearer: 42") + finish() + DONE, "clarify"),
      outcome({ text: "Clearer: 42", error: "IncompleteScreenGenerationError" }),
    ],
    [
      "a screen refinement with its source",
      shot(piece("Other: 42") + finish() + shotSource + DONE, "alternate"),
      outcome({ text: "Other: 42", shotSources: [SHOT_SOURCE] }),
    ],
    [
      "a screen task cut before [DONE]",
      shot(piece("It prints") + finish() + shotSource),
      outcome({ text: "It prints", shotSources: [SHOT_SOURCE], error: "IncompleteScreenGenerationError" }),
    ],
  ])("%s", async (_, script, expected) => {
    for (const [how, chunks] of chunkings(new TextEncoder().encode(script.sse))) {
      expect(await play(script, chunks), how).toEqual(expected);
    }
  });
});

/** A body the test feeds line by line; it records whether the reader cancelled it. */
function controlledBody() {
  let feed!: ReadableStreamDefaultController<Uint8Array>;
  const state = { cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      feed = controller;
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state, push: (text: string) => feed.enqueue(new TextEncoder().encode(text)) };
}

describe("sending an answer request and ending its stream", () => {
  const script = prose("");

  it("posts the body to /api/orchestrate with the access key", async () => {
    const sent: { url: string; init?: RequestInit }[] = [];
    const client = new ServiceClient(
      async (url, init) => {
        sent.push({ url, init });
        return new Response(piece("hi") + DONE);
      },
      "http://service.test",
      "0.1.7",
    );
    const pieces: string[] = [];
    for await (const text of streamAnswer(request(script, client))) pieces.push(text);
    expect(pieces).toEqual(["hi"]);
    expect(sent).toEqual([
      {
        url: "http://service.test/api/orchestrate",
        init: expect.objectContaining({
          method: "POST",
          body: '{"transcript":"Why Rust?"}',
          headers: { "X-Client-Version": "0.1.7", Authorization: "Bearer k1", "Content-Type": "application/json" },
        }),
      },
    ]);
  });

  it.each<[string, () => Response, (error: unknown) => void]>([
    [
      "a refusal with the service's text",
      () => new Response('{"error":"Slow down","code":"rate_limited"}', { status: 429 }),
      (error) => {
        expect(error).toBeInstanceOf(BackendHttpError);
        expect(error).toMatchObject({ status: 429, message: "Slow down" });
      },
    ],
    [
      "a refusal without readable text",
      () => new Response("<html>bad gateway</html>", { status: 502 }),
      (error) => expect(error).toMatchObject({ name: "BackendHttpError", status: 502, message: "Request failed" }),
    ],
    [
      "an answer without a body",
      () => new Response(null, { status: 200 }),
      (error) => expect(error).toMatchObject({ message: "Request failed" }),
    ],
  ])("fails on %s", async (_, respond, check) => {
    const pieces = streamAnswer(request(script, clientAnswering(respond)));
    check(await pieces.next().catch((error: unknown) => error));
  });

  it("re-throws a failed send, unless the request was aborted meanwhile", async () => {
    const offline = new TypeError("network down");
    const client = clientAnswering(() => Promise.reject(offline));
    await expect(streamAnswer(request(script, client)).next()).rejects.toBe(offline);

    const controller = new AbortController();
    controller.abort();
    const aborted = await streamAnswer(request(script, client, { signal: controller.signal }))
      .next()
      .catch((error: unknown) => error);
    expect(aborted).toBeInstanceOf(DOMException);
    expect(aborted).toMatchObject({ name: "AbortError", message: "The operation was aborted." });
  });

  it.each<[string, Record<string, string>, string | undefined]>([
    ["without the refine header", {}, "RefineUnsupportedError"],
    ["with a refine header other than 1", { "x-companion-refine": "true" }, "RefineUnsupportedError"],
    ["with the refine header", { "x-companion-refine": "1" }, undefined],
  ])("a refine answer %s", async (_, headers, expected) => {
    const body = controlledBody();
    body.push(piece("Shorter.") + DONE);
    const client = clientAnswering(() => new Response(body.stream, { headers }));
    let text = "";
    const error = await (async () => {
      for await (const piece of streamAnswer(request(script, client, { refine: true }))) text += piece;
    })().catch((error: Error) => error.name);
    expect(error).toBe(expected);
    expect(text).toBe(expected ? "" : "Shorter.");
    if (expected) expect(body.state.cancelled).toBe(true);
  });

  it.each([
    ["with more lines waiting", true],
    ["while the body is stalled", false],
  ])("ends an aborted answer with an AbortError %s, cancelling the body", async (_, moreWaiting) => {
    const body = controlledBody();
    let response!: Response;
    const controller = new AbortController();
    const client = clientAnswering(() => (response = new Response(body.stream)));
    const pieces = streamAnswer(request(script, client, { signal: controller.signal }));
    body.push(piece("first").trimEnd() + "\n"); // nothing after the line: the next read waits
    expect(await pieces.next()).toEqual({ done: false, value: "first" });
    if (moreWaiting) body.push(piece("second") + DONE);
    const next = pieces.next();
    controller.abort();
    await expect(next).rejects.toMatchObject({ name: "AbortError", message: "The operation was aborted." });
    expect(body.state.cancelled).toBe(true);
    expect(response.body?.locked).toBe(false);
  });

  it("releases the body and hands no receipt when the reader stops early", async () => {
    const body = controlledBody();
    let response!: Response;
    let receipt: Promise<LiveSourceBinding | null> | undefined;
    const client = clientAnswering(() => (response = new Response(body.stream)));
    body.push(piece("first") + piece("second"));
    for await (const text of streamAnswer({
      ...request(script, client),
      liveSources: { binding: BINDING, onReceipt: (settled) => (receipt = settled) },
    })) {
      expect(text).toBe("first");
      break;
    }
    expect(body.state.cancelled).toBe(true);
    expect(response.body?.locked).toBe(false);
    expect(await receipt).toBeNull();
  });
});
