// A fake service call that keeps every request and answers with `reply`.
import type { ServiceCall } from "../../account";

export type SentRequest = { path: string; method?: string; body?: unknown; signal?: AbortSignal };

export function fakeServiceCall(reply: (request: SentRequest) => unknown | Promise<unknown>) {
  const sent: SentRequest[] = [];
  const call = (async (path: string, request: Omit<SentRequest, "path"> = {}) => {
    const made = { path, ...request };
    sent.push(made);
    return reply(made);
  }) as ServiceCall;
  return { call, sent };
}
