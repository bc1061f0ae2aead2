import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError, ServiceClient } from "../../service";
import { prepareSessionEnd, type SessionEndTarget } from "../sessionEnd";

const keyOf = (sub: string, issued: number) => `h.${btoa(JSON.stringify({ sub, iat: issued })).replace(/=+$/, "")}.s`;
const KEY = keyOf("account-1", 1);

type Reply = { status: number; body: unknown } | "network" | "hang";

function target(replies: Reply[], over: Partial<SessionEndTarget> = {}) {
  const requests: { url: string; init?: RequestInit }[] = [];
  const fetcher = (url: string, init?: RequestInit) => {
    requests.push({ url, init });
    const reply = replies.shift() ?? { status: 200, body: { ended: true } };
    if (reply === "network") return Promise.reject(new TypeError("Load failed"));
    if (reply === "hang") return new Promise<Response>(() => {});
    return Promise.resolve(new Response(JSON.stringify(reply.body), { status: reply.status }));
  };
  const end = prepareSessionEnd({
    client: new ServiceClient(fetcher, "http://service.test", "0.1.7"),
    sessionId: "s-1",
    key: KEY,
    readKey: async () => KEY,
    stillCurrent: async () => true,
    ...over,
  });
  return { end, requests };
}

const ended = { status: 200, body: { ended: true } };
const failure = (status: number) => ({ status, body: { error: `status ${status}` } });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("ending the service session", () => {
  it("posts the end with the stored key of the same account", async () => {
    const refreshed = keyOf("account-1", 2);
    const { end, requests } = target([ended], { readKey: async () => refreshed });
    await end();
    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe("http://service.test/api/sessions/s-1/end");
    expect(requests[0].init?.method).toBe("POST");
    expect((requests[0].init?.headers as Record<string, string>).Authorization).toBe(`Bearer ${refreshed}`);
  });

  it.each<[string, Reply]>([
    ["a server error", failure(503)],
    ["a request timeout", failure(408)],
    ["a network failure", "network"],
  ])("tries once more after %s", async (_, first) => {
    const { end, requests } = target([first, ended]);
    await expect(end()).resolves.toBeUndefined();
    expect(requests).toHaveLength(2);
  });

  it.each([400, 401, 404, 429])("gives up at once on %i", async (status) => {
    const { end, requests } = target([failure(status), ended]);
    await expect(end()).rejects.toMatchObject({ status });
    expect(requests).toHaveLength(1);
  });

  it("makes at most two attempts", async () => {
    const { end, requests } = target([failure(500), failure(502), ended]);
    await expect(end()).rejects.toBeInstanceOf(BackendHttpError);
    expect(requests).toHaveLength(2);
  });

  it("requires the service to confirm the end", async () => {
    const unconfirmed = { status: 200, body: { ended: false } };
    const { end, requests } = target([unconfirmed, { status: 200, body: {} }]);
    await expect(end()).rejects.toThrow("Session end was not confirmed");
    expect(requests).toHaveLength(2);
  });

  it("gives up after 7 s and cancels the request", async () => {
    const { end, requests } = target(["hang"]);
    const ending = end();
    const outcome = expect(ending).rejects.toThrow("Session end timed out");
    await vi.advanceTimersByTimeAsync(6999);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(requests[0].init?.signal?.aborted).toBe(true);
  });

  it.each([
    ["another account signed in", { readKey: async () => keyOf("account-2", 3) }],
    ["the key was removed", { readKey: async () => null }],
    ["the storage generation moved on", { stillCurrent: async () => false }],
  ])("is skipped when %s", async (_, change) => {
    const { end, requests } = target([], change);
    await expect(end()).resolves.toBeUndefined();
    expect(requests).toEqual([]);
  });
});
