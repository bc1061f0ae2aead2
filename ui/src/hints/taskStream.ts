// One run of a panel's task (a code solution, a system design): its text as it
// streams in, then done or failed. A new run or a close aborts the one before,
// and an aborted run reports nothing.
import { isAbortError } from "../answers";

export type TaskCall = (signal: AbortSignal) => AsyncGenerator<string, unknown>;

export type TaskHandlers = {
  onText(text: string): void;
  onDone(text: string): void;
  onFail(): void;
};

export class TaskStream {
  private controller: AbortController | null = null;

  run(call: TaskCall, handlers: TaskHandlers): void {
    this.abort();
    const controller = new AbortController();
    this.controller = controller;
    void this.read(call, controller, handlers);
  }

  abort(): void {
    this.controller?.abort();
    this.controller = null;
  }

  private async read(call: TaskCall, controller: AbortController, handlers: TaskHandlers): Promise<void> {
    let text = "";
    try {
      for await (const piece of call(controller.signal)) {
        if (controller.signal.aborted) return;
        text += piece;
        handlers.onText(text);
      }
      if (!controller.signal.aborted) handlers.onDone(text);
    } catch (error) {
      if (!controller.signal.aborted && !isAbortError(error)) handlers.onFail();
    } finally {
      if (this.controller === controller) this.controller = null;
    }
  }
}
