// Call observations: what the service learns about answers as the user saw them
// (when one first became visible, and why one failed). They are best effort:
// a lost observation never disturbs the call.
import type { ServiceCall } from "../account";
import { BackendHttpError } from "../service";
import { randomUuid } from "../shell/uuid";

export type CallObservation =
  { kind: "visible_answer"; latency_ms?: number } | { kind: "error"; stage: string; code: string };

export const OBSERVATION_TIMEOUT_MS = 8000;
const MAX_VISIBLE_LATENCY_MS = 60_000;

/** Posts one observation under a fresh `event_id`; never fails and gives up after 8 s. */
export async function recordObservation(
  call: ServiceCall,
  sessionId: string,
  observation: CallObservation,
): Promise<void> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve();
    }, OBSERVATION_TIMEOUT_MS);
  });
  const sent = call(`/api/sessions/${encodeURIComponent(sessionId)}/observations`, {
    method: "POST",
    body: { event_id: randomUuid(), ...observation },
    signal: controller.signal,
  }).then(
    () => undefined,
    () => undefined,
  );
  try {
    await Promise.race([sent, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** Whether a failure is an answer that took too long (the hint engine's "timeout"). */
const isTimeout = (error: unknown) =>
  error instanceof Error && (error.name === "TimeoutError" || error.message === "timeout");

// What the native HTTP client and fetch reject with when the service cannot be reached.
const isNetworkFailure = (error: unknown) => typeof error === "string" || error instanceof TypeError;

/** The error observation of a failed answer; `stage` names the step for every failure but a refused key. */
export function errorObservation(error: unknown, stage = "answer"): CallObservation {
  if (error instanceof BackendHttpError && (error.status === 401 || error.status === 403)) {
    return { kind: "error", stage: "auth", code: "not_authenticated" };
  }
  return { kind: "error", stage, code: failureCode(error) };
}

function failureCode(error: unknown): string {
  if (error instanceof BackendHttpError) {
    if (error.status === 429) return "rate_limited";
    return error.status >= 500 ? "upstream" : "failed";
  }
  if (isTimeout(error)) return "timeout";
  return isNetworkFailure(error) ? "network" : "failed";
}

/** Gives each episode's first visible answer its observation, once. */
export class VisibleAnswerObservations {
  private readonly reported = new Set<number>();

  /**
   * The observation for an answer of `episode` shown now, or null when the episode already had one.
   * `latencyMs` counts from the end of the question's speech; it is sent only when known and under 60 s.
   */
  shown(episode: number, latencyMs?: number | null): CallObservation | null {
    if (this.reported.has(episode)) return null;
    this.reported.add(episode);
    const rounded = Math.round(latencyMs ?? Number.NaN);
    const known = rounded >= 0 && rounded < MAX_VISIBLE_LATENCY_MS;
    return known ? { kind: "visible_answer", latency_ms: rounded } : { kind: "visible_answer" };
  }

  /** Forgets every episode (the call ended). */
  reset(): void {
    this.reported.clear();
  }
}
