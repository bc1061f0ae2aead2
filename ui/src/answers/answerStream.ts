// Reads one answer of POST /api/orchestrate: server-sent events whose data
// lines carry chat-stream chunks (choices[0].delta.content, finish_reason), a
// timing report, errors, and the side events of prose answers
// ("live-answer-sources") and screen tasks ("shot-source"), up to "[DONE]".
import type { ServiceClient } from "../service";
import type { AnswerKind } from "./answerRequest";
import { abortError, IncompleteScreenGenerationError, RefineUnsupportedError } from "./errors";
import { type LiveSourceBinding, LiveSourceReceipt } from "./liveSources";

export type AnswerTiming = { firstTokenMs: number; totalMs: number };

export type AnswerStreamRequest = {
  client: ServiceClient;
  key: string;
  body: Record<string, unknown>;
  kind: AnswerKind;
  /** A re-generation: the service must confirm it with "x-companion-refine: 1". */
  refine: boolean;
  signal: AbortSignal;
  onTiming?(timing: AnswerTiming): void;
  onShotSource?(source: unknown): void;
  /** Prose answers with a binding: handed the receipt's check once the stream is over (null without one). */
  liveSources?: {
    binding: LiveSourceBinding;
    onReceipt(receipt: Promise<LiveSourceBinding | null>): void;
  };
};

const DONE = "[DONE]";
const REFINE_HEADER = "x-companion-refine";

/** The answer's text pieces as they arrive. */
export async function* streamAnswer(request: AnswerStreamRequest): AsyncGenerator<string> {
  const { signal, liveSources } = request;
  const response = await send(request);
  const body = response.body;
  if (!body) throw new Error("Request failed");
  if (request.refine && response.headers.get(REFINE_HEADER) !== "1") {
    await body.cancel().catch(() => undefined);
    throw new RefineUnsupportedError();
  }
  const receipt = request.kind === "prose" && liveSources ? new LiveSourceReceipt(liveSources.binding) : null;
  const events = new AnswerEvents(request, receipt);
  const reader = body.getReader();
  // A stalled body would otherwise keep the reader waiting after an abort.
  const stopReading = () => void reader.cancel().catch(() => undefined);
  signal.addEventListener("abort", stopReading);
  let checked: Promise<LiveSourceBinding | null> = Promise.resolve(null);
  try {
    for await (const line of linesOf(reader, signal)) {
      const piece = events.read(line);
      if (piece) yield piece;
      if (events.done) break;
    }
    events.end();
    if (receipt && events.done) checked = receipt.check();
  } finally {
    signal.removeEventListener("abort", stopReading);
    liveSources?.onReceipt(checked);
    await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}

async function send({ client, key, body, signal }: AnswerStreamRequest): Promise<Response> {
  try {
    return await client.send("/api/orchestrate", { method: "POST", body, key, signal });
  } catch (error) {
    if (signal.aborted) throw abortError();
    throw error;
  }
}

/** Whole lines of the UTF-8 body; a partial last line waits for the rest, and one never finished is dropped. */
async function* linesOf(reader: ReadableStreamDefaultReader<Uint8Array>, signal: AbortSignal): AsyncGenerator<string> {
  const decoder = new TextDecoder("utf-8");
  let partial = "";
  for (;;) {
    if (signal.aborted) throw abortError();
    const { done, value } = await reader.read();
    if (done) break;
    const text = decoder.decode(value, { stream: true });
    // Only the new text is searched, so a very long line costs no more than its length.
    let start = 0;
    let end: number;
    while ((end = text.indexOf("\n", start)) !== -1) {
      if (signal.aborted) throw abortError();
      yield partial + text.slice(start, end);
      partial = "";
      start = end + 1;
    }
    partial += text.slice(start);
  }
  if (signal.aborted) throw abortError();
}

type Chunk = Record<string, unknown>;

function parseObject(payload: string): Chunk | null {
  try {
    const value: unknown = JSON.parse(payload);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Chunk) : null;
  } catch {
    return null;
  }
}

/** What the lines of one answer mean, and the rules its kind imposes on them. */
class AnswerEvents {
  /** Whether "[DONE]" was read. */
  done = false;
  private eventName: string | null = null;
  private shotSources = 0;

  constructor(
    private readonly request: AnswerStreamRequest,
    private readonly receipt: LiveSourceReceipt | null,
  ) {}

  /** The text piece the line carries, if any. */
  read(line: string): string | undefined {
    const trimmed = line.trim();
    if (trimmed === "") {
      this.eventName = null;
    } else if (trimmed.startsWith("event:")) {
      this.eventName = trimmed.slice("event:".length).trim();
    } else if (trimmed.startsWith("data:")) {
      const name = this.eventName;
      this.eventName = null;
      return this.data(name, trimmed.slice("data:".length).trim());
    }
    return undefined;
  }

  /** Called when the body is over without a failure. */
  end(): void {
    if (this.request.kind !== "shot") return;
    if (!this.done) throw new IncompleteScreenGenerationError(`the stream ended before ${DONE}`);
    if (this.shotSources === 0 && isShotRefinement(this.request.body))
      throw new IncompleteScreenGenerationError("a refinement without its source");
  }

  private data(name: string | null, payload: string): string | undefined {
    if (name === "error") this.error();
    if (payload === DONE) {
      this.done = true;
      return undefined;
    }
    switch (name) {
      case "error":
        return undefined;
      case "live-answer-sources":
        if (this.request.kind === "prose") this.receipt?.addSources(parseObject(payload));
        return undefined;
      case "shot-source":
        if (this.request.kind === "shot") this.shotSource(payload);
        return undefined;
      default: {
        const chunk = parseObject(payload);
        return chunk ? this.chunk(chunk) : undefined;
      }
    }
  }

  private chunk(chunk: Chunk): string | undefined {
    if (chunk.type === "timing") {
      const { firstTokenMs, totalMs } = chunk;
      if (typeof firstTokenMs === "number" && typeof totalMs === "number")
        this.request.onTiming?.({ firstTokenMs, totalMs });
      return undefined;
    }
    if (chunk.type === "error" || (chunk.error !== undefined && chunk.error !== null)) this.error();
    const choice: unknown = Array.isArray(chunk.choices) ? chunk.choices[0] : undefined;
    if (typeof choice !== "object" || choice === null) return undefined;
    const { delta, finish_reason: finishReason } = choice as { delta?: unknown; finish_reason?: unknown };
    const content: unknown = typeof delta === "object" && delta !== null ? (delta as Chunk).content : undefined;
    const piece = typeof content === "string" && content !== "" ? content : undefined;
    if (piece) this.receipt?.addText(piece);
    if (typeof finishReason === "string" && finishReason !== "") this.finish(finishReason);
    return piece;
  }

  private finish(reason: string): void {
    this.receipt?.finish(reason);
    if (this.request.kind === "shot" && reason !== "stop")
      throw new IncompleteScreenGenerationError(`finished with "${reason}"`);
  }

  private error(): void {
    this.receipt?.fail();
    if (this.request.kind === "shot") throw new IncompleteScreenGenerationError("the service reported an error");
  }

  private shotSource(payload: string): void {
    const source = parseObject(payload);
    if (!source) throw new IncompleteScreenGenerationError("an unreadable source");
    if (++this.shotSources > 1) throw new IncompleteScreenGenerationError("a second source");
    this.request.onShotSource?.(source);
  }
}

// A screen task's revision other than the first must come with the source it revised.
function isShotRefinement(body: Record<string, unknown>): boolean {
  const revision = body.shotRevision;
  if (typeof revision !== "object" || revision === null) return false;
  return (revision as { action?: unknown }).action !== "initial";
}
