import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LiveSourceBinding } from "../../answers";
import {
  DRAFT_TIMEOUT_MS,
  DraftGenerator,
  type DraftGeneratorOptions,
  type DraftRender,
  type DraftRequest,
  isWaitMarker,
} from "../draftGenerator";

type Step = IteratorResult<string, { liveSources?: LiveSourceBinding | null } | void> | { error: unknown };

const flush = () => vi.advanceTimersByTimeAsync(0);

/** One answer call, fed by the test; aborting it fails the stream as the real call does. */
class FakeCall {
  private readonly queue: Step[] = [];
  private wake: (() => void) | undefined;

  constructor(readonly request: DraftRequest) {
    request.signal.addEventListener("abort", () => this.put({ error: new DOMException("aborted", "AbortError") }));
  }

  piece(text: string) {
    return this.put({ done: false, value: text });
  }
  end(liveSources?: LiveSourceBinding | null) {
    return this.put({ done: true, value: liveSources === undefined ? undefined : { liveSources } });
  }
  fail(error: unknown) {
    return this.put({ error });
  }

  async *read(): AsyncGenerator<string, { liveSources?: LiveSourceBinding | null } | void> {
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

  private put(step: Step) {
    this.queue.push(step);
    this.wake?.();
    return flush();
  }
}

function setup(options: Partial<DraftGeneratorOptions> = {}) {
  const calls: FakeCall[] = [];
  const renders: DraftRender[] = [];
  const generator = new DraftGenerator({
    generate: (request) => {
      const call = new FakeCall(request);
      calls.push(call);
      return call.read();
    },
    onRender: (render) => renders.push(render),
    ...options,
  });
  const lastCall = () => calls[calls.length - 1];
  return { generator, calls, renders, lastCall };
}

/** A skeleton shown for "What is a closure": its generation still running. */
async function withShownSkeleton(options: Partial<DraftGeneratorOptions> = {}) {
  const context = setup(options);
  context.generator.partial("What is a closure");
  await context.lastCall().piece("Captured ");
  await context.lastCall().piece("scope");
  return context;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("isWaitMarker", () => {
  it.each(["W", "WA", "WAI", "WAIT", "WAIT.", "- WAIT", "- W", "  WAIT.\n"])("%j is the marker", (text) => {
    expect(isWaitMarker(text)).toBe(true);
  });

  it.each(["", "-", "Wait", "WAITING", "WAIT!", "Why", "-- WAIT", "WAIT for it"])("%j is not", (text) => {
    expect(isWaitMarker(text)).toBe(false);
  });
});

describe("DraftGenerator skeletons while the question is spoken", () => {
  it("starts a skeleton only once the question grew by 8 characters since the last one", async () => {
    const { generator, calls } = setup();
    generator.partial("What is");
    expect(calls).toHaveLength(0);

    generator.partial("What is ");
    expect(calls.map((call) => call.request)).toEqual([
      expect.objectContaining({ question: "What is ", kind: "skeleton" }),
    ]);
    await calls[0].piece("A definition");
    await calls[0].end();

    generator.partial("What is a closu");
    expect(calls).toHaveLength(1);
    generator.partial("What is a closur");
    expect(calls[1].request.question).toBe("What is a closur");
    expect(generator.lastGenPrefix).toBe("What is a closur");
  });

  it("renders the accumulated text, the first piece as first-token", async () => {
    const { generator, renders, lastCall } = setup();
    generator.partial("What is a closure");
    await lastCall().piece("A function ");
    await lastCall().piece("with its scope");
    await lastCall().end();

    expect(renders).toEqual([
      expect.objectContaining({ text: "A function ", event: "first-token", state: "provisional", kind: "skeleton" }),
      expect.objectContaining({ text: "A function with its scope", event: "update", state: "provisional" }),
    ]);
    expect(generator.lastText).toBe("A function with its scope");
    expect(generator.lastRenderedPrefix).toBe("What is a closure");
    expect(generator.hasSkeleton).toBe(true);
  });

  it("takes up the prefix heard during a generation once it ends, if it grew enough", async () => {
    const { generator, calls } = setup();
    generator.partial("What is a closure");
    generator.partial("What is a closure in");
    generator.partial("What is a closure in JavaScript");
    expect(calls).toHaveLength(1);

    await calls[0].end();
    expect(calls.map((call) => call.request.question)).toEqual([
      "What is a closure",
      "What is a closure in JavaScript",
    ]);

    generator.partial("What is a closure in JavaScript, or");
    await calls[1].end();
    expect(calls).toHaveLength(2);
  });

  it("shows nothing of a WAIT answer, and forgets the skeleton when nothing was shown", async () => {
    const { generator, renders, lastCall } = setup();
    generator.partial("So, the next one");
    for (const piece of ["- ", "W", "AI", "T."]) await lastCall().piece(piece);
    await lastCall().end();

    expect(renders).toEqual([]);
    expect(generator.hasSkeleton).toBe(false);
    expect(generator.generating).toBe(false);
  });

  it("keeps the skeleton shown before when a later one answers WAIT", async () => {
    const { generator, renders, lastCall } = await withShownSkeleton();
    await lastCall().end();
    generator.partial("What is a closure and a thunk");
    await lastCall().piece("WAIT");
    await lastCall().end();

    expect(renders.map((render) => render.text)).toEqual(["Captured ", "Captured scope"]);
    expect(generator.hasSkeleton).toBe(true);
    expect(generator.lastText).toBe("Captured scope");
  });
});

describe("DraftGenerator at the end of the question", () => {
  it("confirms a skeleton still generating: the shown text at once, the whole text locked when done", async () => {
    const { generator, calls, renders, lastCall } = await withShownSkeleton();
    generator.partial("What is a closure, in short");
    generator.hardEnd("What is a closure, in short?");

    expect(renders.at(-1)).toEqual(expect.objectContaining({ text: "Captured scope", state: "confirmed" }));
    await lastCall().piece(" and lifetime");
    await lastCall().end();

    expect(calls).toHaveLength(1);
    expect(renders.at(-1)).toEqual(
      expect.objectContaining({ text: "Captured scope and lifetime", state: "confirmed", event: "locked" }),
    );
    expect(generator.locked).toBe(true);
  });

  it("locks a finished skeleton as it is", async () => {
    const { generator, calls, renders, lastCall } = await withShownSkeleton();
    await lastCall().end();
    generator.hardEnd("What is a closure?");

    expect(calls).toHaveLength(1);
    expect(renders.at(-1)).toEqual(
      expect.objectContaining({ text: "Captured scope", state: "confirmed", event: "locked", kind: "skeleton" }),
    );
  });

  it("asks for a confirmed skeleton when the one started showed nothing", async () => {
    const { generator, calls } = setup();
    generator.partial("What is a closure");
    await calls[0].fail(new Error("Bad gateway"));
    generator.hardEnd("What is a closure?");

    expect(calls[1].request).toEqual(expect.objectContaining({ question: "What is a closure?", kind: "skeleton" }));
    await calls[1].piece("Captured scope");
    await calls[1].end();
    expect(generator.lastText).toBe("Captured scope");
  });

  it("answers in prose without a skeleton, its live sources on the locked render", async () => {
    const binding: LiveSourceBinding = { ownerId: "owner", sessionId: "session", requestId: "request" };
    const { generator, renders, lastCall } = setup();
    generator.hardEnd("Why Rust?");
    expect(lastCall().request).toEqual(expect.objectContaining({ question: "Why Rust?", kind: "prose" }));

    await lastCall().piece("Safety.");
    await lastCall().end(binding);

    expect(renders).toEqual([
      expect.objectContaining({ text: "Safety.", state: "confirmed", event: "first-token", kind: "prose" }),
      expect.objectContaining({ text: "Safety.", state: "confirmed", event: "locked", liveSources: binding }),
    ]);
  });

  it("answers in prose over a shown skeleton when skeletons are not kept", async () => {
    const { generator, calls } = await withShownSkeleton({ keepSkeleton: false });
    generator.hardEnd("What is a closure?");

    expect(calls[0].request.signal.aborted).toBe(true);
    expect(calls[1].request.kind).toBe("prose");
  });

  it("starts no skeleton from what is heard after it", async () => {
    const { generator, calls } = setup();
    generator.hardEnd("Why Rust?");
    generator.partial("Why Rust? And why not Go at all");
    await calls[0].end();

    expect(calls).toHaveLength(1);
  });
});

describe("DraftGenerator pinning, corrections and answer now", () => {
  it("pins the shown text at once and aborts a generation for another prefix", async () => {
    const { generator, calls, renders, lastCall } = await withShownSkeleton();
    await lastCall().end();
    generator.refreshDraft("What is a closure in Rust");
    generator.pinSkeleton();

    expect(calls[1].request.signal.aborted).toBe(true);
    expect(renders.at(-1)).toEqual(
      expect.objectContaining({ text: "Captured scope", state: "confirmed", event: "locked" }),
    );
    expect(generator.generating).toBe(false);
    generator.partial("What is a closure in Rust and in Go");
    expect(calls).toHaveLength(2);
  });

  it("lets a generation for the pinned prefix finish and confirm its text", async () => {
    const { generator, renders, lastCall } = await withShownSkeleton();
    generator.pinSkeleton();
    expect(renders.at(-1)).toEqual(expect.objectContaining({ text: "Captured scope", state: "confirmed" }));

    await lastCall().piece(" by reference");
    await lastCall().end();
    expect(renders.at(-1)).toEqual(
      expect.objectContaining({ text: "Captured scope by reference", state: "confirmed", event: "locked" }),
    );
  });

  it.each([
    ["correct", true],
    ["answerNow", false],
  ] as const)("%s generates a confirmed skeleton for the text and locks", async (method, corrected) => {
    const { generator, calls, renders, lastCall } = await withShownSkeleton();
    generator[method]("What is a thunk?");

    expect(calls[0].request.signal.aborted).toBe(true);
    expect(lastCall().request).toEqual(expect.objectContaining({ question: "What is a thunk?", kind: "skeleton" }));
    await lastCall().piece("Deferred work");
    await lastCall().end();
    expect(renders.slice(-2)).toEqual([
      expect.objectContaining({ text: "Deferred work", state: "confirmed", event: "first-token", corrected }),
      expect.objectContaining({ text: "Deferred work", state: "confirmed", event: "locked", corrected }),
    ]);
    generator.partial("What is a thunk? And a promise then");
    expect(calls).toHaveLength(2);
  });

  it("refreshes a draft as a provisional skeleton for the changed text", async () => {
    const { generator, renders, lastCall } = await withShownSkeleton();
    generator.refreshDraft("What is a closure in Rust");
    await lastCall().piece("Fn traits");
    await lastCall().end();

    expect(renders.at(-1)).toEqual(
      expect.objectContaining({ text: "Fn traits", state: "provisional", event: "first-token" }),
    );
    expect(generator.lastRenderedPrefix).toBe("What is a closure in Rust");
  });
});

describe("DraftGenerator failures and aborts", () => {
  it("times out 10 s after the last piece: the call is aborted and the failure rendered", async () => {
    const { generator, renders, lastCall } = setup();
    generator.hardEnd("Why Rust?");
    await vi.advanceTimersByTimeAsync(DRAFT_TIMEOUT_MS - 1);
    await lastCall().piece("Safety");
    await vi.advanceTimersByTimeAsync(DRAFT_TIMEOUT_MS - 1);
    expect(renders.map((render) => render.event)).toEqual(["first-token"]);

    await vi.advanceTimersByTimeAsync(1);
    expect(lastCall().request.signal.aborted).toBe(true);
    expect(renders.at(-1)).toEqual(
      expect.objectContaining({ event: "failed", error: "timeout", text: "Safety", kind: "prose" }),
    );
    expect(generator.generating).toBe(false);
  });

  it("renders other errors as failures with their message, and aborts by the call as nothing", async () => {
    const first = setup();
    first.generator.hardEnd("Why Rust?");
    await first.lastCall().fail(new Error("Request failed"));
    expect(first.renders).toEqual([expect.objectContaining({ event: "failed", error: "Request failed", text: "" })]);

    const second = setup();
    second.generator.hardEnd("Why Rust?");
    await second.lastCall().fail(new DOMException("Question changed after candidate reply", "AbortError"));
    expect(second.renders).toEqual([]);
    expect(second.generator.generating).toBe(false);
  });

  it("never renders a late piece of a superseded generation", async () => {
    const { generator, renders, calls } = setup();
    generator.partial("What is a closure");
    const delivered = calls[0].piece("stale"); // already on its way when the draft is refreshed
    generator.refreshDraft("What is a closure in Rust");
    await delivered;
    await calls[1].piece("Fn traits");

    expect(renders.map((render) => render.text)).toEqual(["Fn traits"]);
  });

  it("renders nothing more once aborted, and is idle at once", async () => {
    const { generator, renders, calls } = await withShownSkeleton();
    const idle = vi.fn();
    void generator.idle().then(idle);
    generator.abort();
    await flush();

    expect(idle).toHaveBeenCalled();
    expect(calls[0].request.signal.aborted).toBe(true);
    generator.hardEnd("What is a closure?");
    generator.answerNow("What is a closure?");
    await vi.advanceTimersByTimeAsync(DRAFT_TIMEOUT_MS);
    expect(calls).toHaveLength(1);
    expect(renders).toHaveLength(2);
  });

  it("is idle only once the last of successive generations ends", async () => {
    const { generator, calls } = setup();
    generator.partial("What is a closure");
    generator.partial("What is a closure in Rust");
    const idle = vi.fn();
    void generator.idle().then(idle);
    await calls[0].end();
    expect(calls[1].request.question).toBe("What is a closure in Rust");
    generator.answerNow("What is a closure in Rust?");
    await flush();
    expect(idle).not.toHaveBeenCalled();

    await calls[2].end();
    expect(idle).toHaveBeenCalled();
  });
});
