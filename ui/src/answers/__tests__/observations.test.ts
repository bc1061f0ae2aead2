import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError } from "../../service";
import { isUuid } from "../../shell/uuid";
import { errorObservation, recordObservation, VisibleAnswerObservations } from "../observations";
import { fakeServiceCall } from "./fakeServiceCall";

describe("recordObservation", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("posts the observation to the session under a fresh event id each time", async () => {
    const { call, sent } = fakeServiceCall(() => ({ recorded: true }));
    await recordObservation(call, "s/1", { kind: "error", stage: "answer", code: "upstream" });
    await recordObservation(call, "s/1", { kind: "visible_answer", latency_ms: 900 });

    expect(sent.map(({ path, method }) => `${method} ${path}`)).toEqual([
      "POST /api/sessions/s%2F1/observations",
      "POST /api/sessions/s%2F1/observations",
    ]);
    const [first, second] = sent.map((request) => request.body as Record<string, unknown>);
    expect(first).toEqual({ kind: "error", stage: "answer", code: "upstream", event_id: first.event_id });
    expect(second).toEqual({ kind: "visible_answer", latency_ms: 900, event_id: second.event_id });
    expect(isUuid(first.event_id) && isUuid(second.event_id)).toBe(true);
    expect(first.event_id).not.toBe(second.event_id);
  });

  it("swallows a failed post", async () => {
    const { call } = fakeServiceCall(() => Promise.reject(new BackendHttpError(500, "down")));
    await expect(recordObservation(call, "s1", { kind: "visible_answer" })).resolves.toBeUndefined();
  });

  it("gives up after 8 s and cancels the request", async () => {
    const { call, sent } = fakeServiceCall(() => new Promise(() => {}));
    let settled = false;
    void recordObservation(call, "s1", { kind: "visible_answer" }).then(() => (settled = true));

    await vi.advanceTimersByTimeAsync(7999);
    expect(settled).toBe(false);
    expect(sent[0].signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect(sent[0].signal?.aborted).toBe(true);
  });
});

describe("errorObservation", () => {
  const timeout = new Error("timeout");
  const timeoutByName = Object.assign(new Error("took too long"), { name: "TimeoutError" });

  it.each([
    ["401", new BackendHttpError(401, "expired"), "auth", "not_authenticated"],
    ["403", new BackendHttpError(403, "forbidden"), "auth", "not_authenticated"],
    ["429", new BackendHttpError(429, "slow down"), "answer", "rate_limited"],
    ["500", new BackendHttpError(500, "boom"), "answer", "upstream"],
    ["503", new BackendHttpError(503, "busy"), "answer", "upstream"],
    ["another status", new BackendHttpError(400, "bad"), "answer", "failed"],
    ["a fetch failure", new TypeError("Load failed"), "answer", "network"],
    ["the native client's failure text", "connection refused", "answer", "network"],
    ["the hint engine's timeout", timeout, "answer", "timeout"],
    ["a TimeoutError", timeoutByName, "answer", "timeout"],
    ["anything else", new Error("refine is not supported by the server"), "answer", "failed"],
  ])("maps %s", (_, error, stage, code) => {
    expect(errorObservation(error)).toEqual({ kind: "error", stage, code });
  });

  it("puts a given stage on every failure but a refused key", () => {
    expect(errorObservation(new BackendHttpError(502, "bad gateway"), "shot")).toEqual({
      kind: "error",
      stage: "shot",
      code: "upstream",
    });
    expect(errorObservation(new BackendHttpError(401, "expired"), "shot")).toEqual({
      kind: "error",
      stage: "auth",
      code: "not_authenticated",
    });
  });
});

describe("VisibleAnswerObservations", () => {
  it("reports each episode's first visible answer once, until reset", () => {
    const visible = new VisibleAnswerObservations();
    expect(visible.shown(1, 800)).toEqual({ kind: "visible_answer", latency_ms: 800 });
    expect(visible.shown(1, 300)).toBeNull();
    expect(visible.shown(2)).toEqual({ kind: "visible_answer" });

    visible.reset();
    expect(visible.shown(1, 500)).toEqual({ kind: "visible_answer", latency_ms: 500 });
  });

  it.each([
    [1234.4, 1234],
    [0, 0],
    [59_999, 59_999],
    [59_999.6, undefined],
    [60_000, undefined],
    [-20, undefined],
    [Number.NaN, undefined],
    [null, undefined],
    [undefined, undefined],
  ])("sends a latency of %s ms as %s", (latency, sentLatency) => {
    expect(new VisibleAnswerObservations().shown(7, latency)).toEqual(
      sentLatency === undefined ? { kind: "visible_answer" } : { kind: "visible_answer", latency_ms: sentLatency },
    );
  });
});
