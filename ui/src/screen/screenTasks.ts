// The screen task being solved: one generation at a time, its text streamed in,
// failed when no word came within 60 s. A new task stops the one before. A
// solution the service vouches for (its source) becomes the task's first
// revision and is saved with the call, or on this computer without one.
import type { ScreenRevision, ScreenTaskSource } from "../history";
import { isRecord } from "../shell/shapes";
import { randomUuid } from "../shell/uuid";
import type { ShotStyle } from "./capturedShot";
import type { RevisionSave, ScreenTarget } from "./revisionSave";
import { type ScreenTaskType, screenTaskType } from "./taskType";

export const SCREEN_TASK_EPISODE_BASE = 1_000_000_000;
export const SCREEN_TASK_TIMEOUT_MS = 60_000;
export const MAX_SOLUTION_CHARACTERS = 65_536;
export const INVALID_COMPLETED_REVISION = "Invalid completed screen revision.";

export type ScreenTaskStatus = "loading" | "streaming" | "done" | "failed";

export type ScreenTask = {
  episode: number;
  /** The user's comment (empty when they gave none). */
  comment: string;
  task: ScreenTaskType;
  frameCount: number;
  status: ScreenTaskStatus;
  text: string;
  /** Where its solution is kept; null while signed out. */
  target: ScreenTarget | null;
  revisions: ScreenRevision[];
  saving: boolean;
  /** The last revision could not be saved; it is kept here until a retry succeeds. */
  saveFailed: boolean;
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
  /** The service's account of what it solved from. */
  onSource: (source: unknown) => void;
};

export type ScreenTaskOptions = {
  shoot(request: ShotRequest): AsyncGenerator<string, unknown>;
  /** The signed-in account and the live session now. */
  owner(): { ownerId: string; sessionId: string | null } | null;
  save(save: RevisionSave): Promise<ScreenRevision>;
  onChange(task: ScreenTask): void;
};

function sourceOf(value: unknown): ScreenTaskSource | null {
  if (!isRecord(value) || !Number.isInteger(value.frameCount)) return null;
  return { frameCount: value.frameCount as number, comment: typeof value.comment === "string" ? value.comment : "" };
}

export class ScreenTasks {
  private sequence = 0;
  private running: { task: ScreenTask; controller: AbortController; timer: ReturnType<typeof setTimeout> } | null =
    null;
  /** The last task with a solution, for saving again. */
  private solved: { task: ScreenTask; save: RevisionSave } | null = null;
  private lastInput: ScreenTaskInput | null = null;

  constructor(private readonly options: ScreenTaskOptions) {}

  /** Solves a new task; the one still running is stopped. Answers its episode. */
  start(input: ScreenTaskInput): number {
    this.stop();
    this.lastInput = input;
    const episode = SCREEN_TASK_EPISODE_BASE + ++this.sequence;
    const owner = this.options.owner();
    const task: ScreenTask = {
      episode,
      comment: input.comment,
      task: screenTaskType(input.comment),
      frameCount: input.frameCount,
      status: "loading",
      text: "",
      target: owner && { ...owner, artifactId: randomUuid() },
      revisions: [],
      saving: false,
      saveFailed: false,
    };
    void this.run(task, input);
    return episode;
  }

  /** Asks the last task again, as a new one. */
  retry(): void {
    if (this.lastInput) this.start(this.lastInput);
  }

  /** Saves the last solution again after its save failed. */
  retrySave(): void {
    if (this.solved?.task.saveFailed) void this.save(this.solved.task, this.solved.save);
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
    this.options.onChange({ ...task });
    let source: ScreenTaskSource | null = null;
    const onSource = (value: unknown) => (source = sourceOf(value));
    const request = { ...input, task: task.task, signal: controller.signal, onSource };
    try {
      for await (const piece of this.options.shoot(request)) {
        if (controller.signal.aborted) return;
        task.text += piece;
        this.options.onChange({ ...task, status: "streaming" });
      }
      if (!task.text.trim()) return this.finish(task, controller, "failed");
      this.completed(task, controller, source, input);
    } catch {
      this.finish(task, controller, "failed");
    }
  }

  // A solution without a source is a plain answer; with one it must be whole and of the frames sent.
  private completed(
    task: ScreenTask,
    controller: AbortController,
    source: ScreenTaskSource | null,
    input: ScreenTaskInput,
  ): void {
    if (!source || !task.target) return this.finish(task, controller, "done");
    if ([...task.text].length > MAX_SOLUTION_CHARACTERS || source.frameCount !== input.frameCount) {
      console.warn(INVALID_COMPLETED_REVISION);
      return this.finish(task, controller, "failed");
    }
    const change = { action: "initial" as const };
    const save: RevisionSave = {
      target: task.target,
      requestId: randomUuid(),
      baseRevision: 0,
      fullText: task.text,
      change,
      source: { frameCount: source.frameCount, comment: input.comment },
    };
    const revision = {
      revision: 1,
      requestId: save.requestId,
      createdAt: new Date().toISOString(),
      fullText: task.text,
      change,
    };
    task.revisions = [revision];
    this.finish(task, controller, "done");
    this.solved = { task, save };
    void this.save(task, save);
  }

  private async save(task: ScreenTask, save: RevisionSave): Promise<void> {
    Object.assign(task, { saving: true, saveFailed: false });
    this.options.onChange({ ...task });
    try {
      const stored = await this.options.save(save);
      task.revisions = task.revisions.map((kept) => (kept.requestId === stored.requestId ? stored : kept));
      Object.assign(task, { saving: false });
    } catch (error) {
      console.warn("Failed to save the screen task:", error);
      Object.assign(task, { saving: false, saveFailed: true });
    }
    this.options.onChange({ ...task });
  }

  private finish(task: ScreenTask, controller: AbortController, status: ScreenTaskStatus): void {
    if (controller.signal.aborted || this.running?.task !== task) return;
    clearTimeout(this.running.timer);
    controller.abort();
    this.running = null;
    task.status = status;
    this.options.onChange({ ...task });
  }
}
