// The ways an answer's stream can end other than with its text.

const ABORTED = "The operation was aborted.";

/** The DOMException an aborted answer fails with, as fetch itself would. */
export const abortError = (message = ABORTED) => new DOMException(message, "AbortError");

export const isAbortError = (error: unknown) =>
  typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";

/** The service did not confirm that it re-generated the answer (no "x-companion-refine: 1"). */
export class RefineUnsupportedError extends Error {
  constructor() {
    super("refine is not supported by the server");
    this.name = "RefineUnsupportedError";
  }
}

/** A screen task's stream that cannot be trusted to hold a whole solution. */
export class IncompleteScreenGenerationError extends Error {
  constructor(readonly reason: string) {
    super(`The screen task's answer is incomplete: ${reason}`);
    this.name = "IncompleteScreenGenerationError";
  }
}
