// A fake service call answering only the routes a test gives (any other call fails
// the test), and the service's answers as the contract shapes them.
import type { ServiceCall } from "../../../account";
import { BackendHttpError } from "../../../service";
import type { Debrief, DebriefItem, MemoryItem, Practice } from "../reviewApi";

export type Route = (body: unknown) => unknown;
export type Sent = { method: string; path: string; body: unknown };

export function fakeCall(routes: Record<string, Route>) {
  const sent: Sent[] = [];
  const call = (async (path: string, request: { method?: string; body?: unknown } = {}) => {
    const method = request.method ?? "GET";
    sent.push({ method, path, body: request.body });
    const route = routes[`${method} ${path}`];
    if (!route) throw new Error(`unexpected call: ${method} ${path}`);
    return route(request.body);
  }) as ServiceCall;
  return { call, sent };
}

export const failure =
  (status: number, message = "Request failed", code?: string): Route =>
  () => {
    throw new BackendHttpError(status, message, code);
  };

export const debriefItem = (overrides: Partial<DebriefItem> = {}): DebriefItem => ({
  id: "q1",
  question: "Tell me about a hard project",
  hint: "Name the stakes, your part and the result",
  candidate_answer: "I rebuilt the billing system",
  at: "2026-12-15T18:22:04.123Z",
  mark: null,
  note: null,
  ...overrides,
});

export const practice = (overrides: Partial<Practice> = {}): Practice => ({
  created_at: "2026-12-15T19:00:00.000Z",
  items: [
    {
      id: "p1",
      theme: "Impact",
      kind: "repeat",
      question: "Tell me about a hard project",
      focus: ["the result in numbers"],
      source_question_id: "q1",
    },
  ],
  ...overrides,
});

export const debrief = (overrides: Partial<Debrief> = {}): Debrief => ({
  session_id: "s1",
  can_assess_practice: true,
  candidate_side: true,
  items: [debriefItem()],
  weak_spots: [],
  summary: null,
  graded_at: null,
  stale: false,
  practice: null,
  ...overrides,
});

export const memoryItem = (overrides: Partial<MemoryItem> = {}): MemoryItem => ({
  id: "m1",
  session_id: "s1",
  event_id: "e1",
  version: "ab".repeat(32),
  start: 4,
  end: 12,
  quote: "deadline",
  at: "2026-12-15T18:22:04.123Z",
  session_started_at: "2026-12-15T18:00:00.000Z",
  source: "call_audio",
  title: "Platform team interview",
  ...overrides,
});

/** A promise the test settles when it wants to, to see what is shown meanwhile. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((settle, fail) => {
    resolve = settle;
    reject = fail;
  });
  return { promise, resolve, reject };
}
