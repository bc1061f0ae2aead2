import { describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../account";
import { isUuid } from "../../shell/uuid";
import { newLiveSourceBinding, parseLiveSourceBinding, resolveLiveSource } from "../liveSources";

const uuid = (digit: string) =>
  `${digit.repeat(8)}-${digit.repeat(4)}-4${digit.repeat(3)}-a${digit.repeat(3)}-${digit.repeat(12)}`;
const hex = (digit: string) => digit.repeat(64);

const question = {
  relation: "question",
  token: "tok-q",
  eventId: uuid("1"),
  version: hex("a"),
  quote: "Why Rust?",
  at: "2025-03-01T10:00:00.000Z",
};
const fact = {
  relation: "profile_fact",
  token: "tok-f",
  profileId: uuid("2"),
  profileRevision: 3,
  profileName: "Backend",
  factId: "f1",
  factVersion: hex("b"),
  quote: "Five years of Rust",
  answerExcerpt: "I have used Rust for five years.",
  originalQuote: "5 yrs Rust",
};
const binding = {
  ownerId: "acc-1",
  sessionId: "s1",
  requestId: uuid("3"),
  generationId: uuid("4"),
  answerDigest: hex("c"),
  sources: [question, fact],
};

const manyQuestions = (count: number) =>
  Array.from({ length: count }, (_, index) => ({
    ...question,
    eventId: `00000000-0000-4000-a000-${String(index).padStart(12, "0")}`,
  }));

type Mutation = (payload: typeof binding) => unknown;
const withSource =
  (index: number, changes: Record<string, unknown>): Mutation =>
  (payload) => ({
    ...payload,
    sources: payload.sources.map((source, at) => (at === index ? { ...source, ...changes } : source)),
  });

describe("a received source list", () => {
  it("is kept as the service sent it, without fields of its own", () => {
    expect(parseLiveSourceBinding({ ...binding, extra: 1, sources: [{ ...question, extra: 2 }, fact] })).toEqual(
      binding,
    );
  });

  it.each<[string, Mutation]>([
    ["a question asked at no known time", withSource(0, { at: null })],
    ["a time with an offset", withSource(0, { at: "2025-03-01T12:00:00+02:00" })],
    ["a version in capitals", withSource(0, { version: hex("A") })],
    ["a token of 2,048 characters", withSource(0, { token: "t".repeat(2048) })],
    ["a quote of 16,000 characters", withSource(0, { quote: "q".repeat(16_000) })],
    ["a fact id of 64 characters", withSource(1, { factId: "f".repeat(64) })],
    ["a fact without an original quote", withSource(1, { originalQuote: undefined })],
    ["32 sources", (payload) => ({ ...payload, sources: manyQuestions(32) })],
  ])("accepts %s", (_, mutate) => {
    expect(parseLiveSourceBinding(mutate(binding))).not.toBeNull();
  });

  it.each<[string, Mutation]>([
    ["no object", () => "sources"],
    ["a list", () => [binding]],
    ["no owner", (payload) => ({ ...payload, ownerId: "" })],
    ["no session", (payload) => ({ ...payload, sessionId: undefined })],
    ["a request id that is no UUID", (payload) => ({ ...payload, requestId: "r1" })],
    ["no generation id", (payload) => ({ ...payload, generationId: undefined })],
    ["a digest in capitals", (payload) => ({ ...payload, answerDigest: hex("C") })],
    ["a digest of 63 digits", (payload) => ({ ...payload, answerDigest: hex("c").slice(1) })],
    ["no sources", (payload) => ({ ...payload, sources: [] })],
    ["33 sources", (payload) => ({ ...payload, sources: manyQuestions(33) })],
    ["sources that are no list", (payload) => ({ ...payload, sources: question })],
    ["the same question twice", (payload) => ({ ...payload, sources: [question, { ...question, token: "other" }] })],
    ["the same fact twice", (payload) => ({ ...payload, sources: [fact, { ...fact, token: "other", quote: "x" }] })],
    ["an unknown relation", withSource(0, { relation: "document" })],
    ["an empty token", withSource(0, { token: "" })],
    ["a token of 2,049 characters", withSource(0, { token: "t".repeat(2049) })],
    ["an event id that is no UUID", withSource(0, { eventId: "e1" })],
    ["a short version", withSource(0, { version: hex("a").slice(1) })],
    ["a blank quote", withSource(0, { quote: "  \n " })],
    ["a quote of 16,001 characters", withSource(0, { quote: "q".repeat(16_001) })],
    ["a time that is no ISO time", withSource(0, { at: "yesterday" })],
    ["a missing time", withSource(0, { at: undefined })],
    ["a profile id that is no UUID", withSource(1, { profileId: "p1" })],
    ["profile revision 0", withSource(1, { profileRevision: 0 })],
    ["a fractional profile revision", withSource(1, { profileRevision: 1.5 })],
    ["a profile revision as text", withSource(1, { profileRevision: "2" })],
    ["no profile name", withSource(1, { profileName: "" })],
    ["a fact id of 65 characters", withSource(1, { factId: "f".repeat(65) })],
    ["a bad fact version", withSource(1, { factVersion: "v1" })],
    ["no answer excerpt", withSource(1, { answerExcerpt: undefined })],
    ["an original quote that is no text", withSource(1, { originalQuote: 5 })],
  ])("refuses the whole list for %s", (_, mutate) => {
    expect(parseLiveSourceBinding(mutate(binding))).toBeNull();
  });
});

describe("live source bindings and resolution", () => {
  it("binds a prose answer to the account and session with a new request id", () => {
    const first = newLiveSourceBinding("acc-1", "s1");
    const second = newLiveSourceBinding("acc-1", "s1");
    expect(first).toEqual({ ownerId: "acc-1", sessionId: "s1", requestId: expect.any(String) });
    expect(isUuid(first.requestId)).toBe(true);
    expect(second.requestId).not.toBe(first.requestId);
  });

  const resolving = (answer: unknown) => vi.fn(async () => answer);

  it("resolves a token to its checked source", async () => {
    const call = resolving({ ...fact, extra: true });
    expect(await resolveLiveSource(call as unknown as ServiceCall, "tok-f")).toEqual(fact);
    expect(call).toHaveBeenCalledWith("/api/live-answer-sources/resolve", { method: "POST", body: { token: "tok-f" } });
  });

  it.each<[string, unknown]>([
    ["another token's source", question],
    ["a malformed source", { ...fact, profileRevision: 0 }],
    ["nothing", null],
  ])("refuses %s", async (_, answer) => {
    await expect(resolveLiveSource(resolving(answer) as unknown as ServiceCall, "tok-f")).rejects.toThrow(
      "Invalid live source",
    );
  });
});
