// The overlay's call follows the capture: capturing starts the copilot, the
// end of capturing stops it and ends the service session. A session end that
// failed is kept and tried again when the next call starts, so the meeting
// does not stay "live" in the list; the panel says so meanwhile. Every way the
// call ends on its own (another account signed in) stops the capture too.
import type { SessionEndTask } from "../live";

export type CallParts = {
  /** Starts the copilot's call; answers and screen tasks from before it are kept. */
  start(): Promise<void>;
  stop(): Promise<void>;
  prepareSessionEnd(): SessionEndTask | null;
  stopCapture(): Promise<void>;
};

export class CallLifecycle {
  /** Ends that failed, tried again when the next call starts. */
  private unended: SessionEndTask[] = [];
  private endFailed = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly parts: () => CallParts) {}

  /** The last call's service session could not be ended. */
  getEndFailed = (): boolean => this.endFailed;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async captureChanged(capturing: boolean): Promise<void> {
    const parts = this.parts();
    if (capturing) {
      const unended = this.unended.splice(0);
      for (const task of unended) void this.end(task);
      await parts.start();
      return;
    }
    const end = parts.prepareSessionEnd();
    await parts.stop();
    if (end) await this.end(end);
  }

  /** The call ended without the user (an account switch): the capture has nothing left to feed. */
  sessionInvalidated(): void {
    void this.parts()
      .stopCapture()
      .catch(() => undefined);
  }

  private async end(task: SessionEndTask): Promise<void> {
    try {
      await task();
    } catch (error) {
      console.warn("Failed to end the session:", error);
      this.unended.push(task);
    }
    this.setEndFailed(this.unended.length > 0);
  }

  private setEndFailed(endFailed: boolean): void {
    if (endFailed === this.endFailed) return;
    this.endFailed = endFailed;
    for (const listener of this.listeners) listener();
  }
}
