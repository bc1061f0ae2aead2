// The screen task being solved: one generation at a time, its text streamed in,
// failed when no word came within 60 s. A new task stops the one before.
import type { ShotStyle } from "./capturedShot";
import { type ScreenTaskType, screenTaskType } from "./taskType";

export const SCREEN_TASK_EPISODE_BASE = 1_000_000_000;
export const SCREEN_TASK_TIMEOUT_MS = 60_000;

export type ScreenTaskStatus = "loading" | "streaming" | "done" | "failed";

export type ScreenTask = {
  episode: number;
  /** The user's comment (empty when they gave none). */
  comment: string;
  task: ScreenTaskType;
  frameCount: number;
  status: ScreenTaskStatus;
  text: string;
};

export type ScreenTaskInput = { image: string; comment: string; style: ShotStyle; frameCount: number };

/** What the service is asked: the picture, how to answer and what kind of task it is. */
export type ShotRequest = {
  image: string;
  comment: string;
  style: ShotStyle;
  task: ScreenTaskType;
  frameCount: number;
  signal: AbortSignal;
};

export type ScreenTaskOptions = {
  shoot(request: ShotRequest): AsyncGenerator<string, unknown>;
  onChange(task: ScreenTask): void;
};

export class ScreenTasks {
  private sequence = 0;
  private running: { task: ScreenTask; controller: AbortController; timer: ReturnType<typeof setTimeout> } | null =
    null;
  private lastInput: ScreenTaskInput | null = null;

  constructor(private readonly options: ScreenTaskOptions) {}

  /** Solves a new task; the one still running is stopped. Answers its episode. */
  start(input: ScreenTaskInput): number {
    this.stop();
    this.lastInput = input;
    const episode = SCREEN_TASK_EPISODE_BASE + ++this.sequence;
    const task: ScreenTask = {
      episode,
      comment: input.comment,
      task: screenTaskType(input.comment),
      frameCount: input.frameCount,
      status: "loading",
      text: "",
    };
    void this.run(task, input);
    return episode;
  }

  /** Asks the last task again, as a new one. */
  retry(): void {
    if (this.lastInput) this.start(this.lastInput);
  }

  /** Stops the running generation (the call ended, another account signed in). */
  stop(): void {
    if (!this.running) return;
    clearTimeout(this.running.timer);
    this.running.controller.abort();
    this.running = null;
  }

  private async run(task: ScreenTask, input: ScreenTaskInput): Promise<void> {
    const controller = new AbortController();
    const timer = setTimeout(() => {
      if (task.text === "") this.finish(task, controller, "failed");
    }, SCREEN_TASK_TIMEOUT_MS);
    this.running = { task, controller, timer };
    this.options.onChange(task);
    const request = { ...input, task: task.task, signal: controller.signal };
    try {
      for await (const piece of this.options.shoot(request)) {
        if (controller.signal.aborted) return;
        task.text += piece;
        this.options.onChange({ ...task, status: "streaming" });
      }
      this.finish(task, controller, task.text.trim() ? "done" : "failed");
    } catch {
      this.finish(task, controller, "failed");
    }
  }

  private finish(task: ScreenTask, controller: AbortController, status: ScreenTaskStatus): void {
    if (controller.signal.aborted || this.running?.task !== task) return;
    clearTimeout(this.running.timer);
    controller.abort();
    this.running = null;
    this.options.onChange({ ...task, status });
  }
}
