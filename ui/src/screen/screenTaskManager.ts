// The call's screen tasks, each solved from its picture: one generation at a
// time, failed when no word came within 60 s; a new task stops the one before.
// A solution the service vouches for (its source) becomes revision 1, and the
// user's clarifications and requests for another approach become the next
// ones. Each revision is saved with the call, or on this computer without one.
import { isSignInRequired } from "../answers";
import type { ScreenRevision, ScreenRevisionChange, ScreenTaskSource } from "../history";
import { BackendHttpError } from "../service";
import { isRecord } from "../shell/shapes";
import { randomUuid } from "../shell/uuid";
import type { ShotStyle } from "./capturedShot";
import type { RevisionSave, ScreenTarget } from "./revisionSave";
import { type ScreenTaskType, screenTaskType } from "./taskType";

export const SCREEN_TASK_EPISODE_BASE = 1_000_000_000;
export const SCREEN_TASK_TIMEOUT_MS = 60_000;
export const MAX_SOLUTION_CHARACTERS = 65_536;
// The service keeps at most this many; a refinement of the last one could never be saved.
export const MAX_REVISIONS = 257;
export const MAX_CLARIFICATION_CHARACTERS = 300;
export const INVALID_COMPLETED_REVISION = "Invalid completed screen revision.";
const TIMED_OUT = "The screen task's solution did not start within a minute.";
const EMPTY = "The screen task's solution was empty.";

export type ScreenTaskStatus = "loading" | "streaming" | "done" | "failed";

export type ScreenTask = {
  episode: number;
  /** The user's comment (empty when they gave none). */
  comment: string;
  task: ScreenTaskType;
  frameCount: number;
  /** The first solution's progress; its refinements leave it "done". */
  status: ScreenTaskStatus;
  /** The first solution's text as it streams. */
  text: string;
  /** Where its revisions are kept; null while signed out. */
  target: ScreenTarget | null;
  revisions: ScreenRevision[];
  /** The revision shown (0 before the first). */
  selected: number;
  /** A refinement that arrived while an earlier revision stayed shown. */
  newVersion: number | null;
  /** The refinement being written. */
  refining: ScreenRevisionChange | null;
  /** The change whose generation failed, and whether asking again may help. */
  failure: ScreenRevisionChange | null;
  retryable: boolean;
  saving: boolean;
  /** The last revision could not be saved; it is kept until a retry succeeds. */
  saveFailed: boolean;
  /** The user may ask for a clarification or another approach now. */
  refinable: boolean;
};

export type ScreenTaskInput = {
  image: string;
  comment: string;
  style: ShotStyle;
  frameCount: number;
  /** What the question says of several frames; kept apart from the user's own comment. */
  framesNote?: string;
};

/** What the service knows the solution from: the frames, the comment and the call. */
export type ShotSource = ScreenTaskSource & { conversation: { role: string; text: string }[] };

export type ShotRevisionRequest =
  | { action: "initial"; frameCount: number; comment: string }
  | (ScreenRevisionChange & {
      source: ShotSource;
      priorClarifications: ScreenRevisionChange[];
      previousAnswer: string;
    });

/** What the service is asked: the picture, how to answer, what kind of task and which revision. */
export type ShotRequest = {
  image: string;
  comment: string;
  /** Said before the comment when the picture holds several frames ("" otherwise). */
  framesNote: string;
  style: ShotStyle;
  task: ScreenTaskType;
  revision: ShotRevisionRequest;
  signal: AbortSignal;
  /** The service's account of what it solved from. */
  onSource: (source: unknown) => void;
};

export type ScreenTaskOptions = {
  shoot(request: ShotRequest): AsyncGenerator<string, unknown>;
  /** The signed-in account and the live session now. */
  owner(): { ownerId: string; sessionId: string | null } | null;
  save(save: RevisionSave): Promise<ScreenRevision>;
  /** A new task to show. */
  onStart(task: ScreenTask): void;
  onChange(task: ScreenTask): void;
  /** The task is gone: it never said a word, or nobody is signed in to solve it. */
  onDrop(episode: number, signedOut: boolean): void;
};

type Kept = {
  task: ScreenTask;
  image: string;
  framesNote: string;
  style: ShotStyle;
  source: ShotSource | null;
  pending: RevisionSave | null;
};
type Generation = {
  kept: Kept;
  change: ScreenRevisionChange;
  requestId: string;
  controller: AbortController;
  timer: ReturnType<typeof setTimeout>;
  text: string;
};

function readSource(value: unknown): ShotSource | null {
  if (!isRecord(value) || !Number.isInteger(value.frameCount)) return null;
  const conversation = Array.isArray(value.conversation)
    ? value.conversation.filter(isRecord).map(({ role, text }) => ({ role: String(role), text: String(text) }))
    : [];
  const comment = typeof value.comment === "string" ? value.comment : "";
  return { frameCount: value.frameCount as number, comment, conversation };
}

const sameSource = (a: ShotSource, b: ShotSource) => JSON.stringify(a) === JSON.stringify(b);

/** Asking again cannot help when nobody is signed in or the service refused the request itself. */
function retryable(error: unknown): boolean {
  if (isSignInRequired(error)) return false;
  const cause = error instanceof Error && error.cause instanceof BackendHttpError ? error.cause : error;
  if (!(cause instanceof BackendHttpError)) return true;
  return cause.status >= 500 || cause.status === 408 || cause.status === 429;
}

const latest = (task: ScreenTask) => task.revisions.at(-1);

/** The text a task's card shows: the revision chosen, else the first solution as it streams. */
export const shownText = (task: ScreenTask) =>
  task.revisions.find((revision) => revision.revision === task.selected)?.fullText ?? task.text;

export class ScreenTaskManager {
  private sequence = 0;
  private readonly kept = new Map<number, Kept>();
  private active: Kept | null = null;
  private running: Generation | null = null;

  constructor(private readonly options: ScreenTaskOptions) {}

  /** Solves a new task; the one still running is released. Answers its episode. */
  start(input: ScreenTaskInput): number {
    this.release();
    const previous = this.active;
    const episode = SCREEN_TASK_EPISODE_BASE + ++this.sequence;
    const owner = this.options.owner();
    const kept: Kept = {
      task: {
        episode,
        comment: input.comment,
        task: screenTaskType(input.comment),
        frameCount: input.frameCount,
        status: "loading",
        text: "",
        target: owner && { ...owner, artifactId: randomUuid() },
        revisions: [],
        selected: 0,
        newVersion: null,
        refining: null,
        failure: null,
        retryable: false,
        saving: false,
        saveFailed: false,
        refinable: false,
      },
      image: input.image,
      framesNote: input.framesNote ?? "",
      style: input.style,
      source: null,
      pending: null,
    };
    this.kept.set(episode, kept);
    this.active = kept;
    if (previous) this.changed(previous);
    this.options.onStart(this.view(kept));
    void this.generate(kept, { action: "initial" });
    return episode;
  }

  /** Asks for a clarified or another solution of the task shown last; false when that is not possible now. */
  revise(episode: number, change: ScreenRevisionChange): boolean {
    const kept = this.active;
    if (!kept || kept.task.episode !== episode || !this.mayRefine(kept)) return false;
    if (change.action !== "clarify") {
      void this.generate(kept, { action: "alternate" });
      return true;
    }
    const text = change.text.trim();
    if (!text || [...text].length > MAX_CLARIFICATION_CHARACTERS) return false;
    void this.generate(kept, { action: "clarify", text });
    return true;
  }

  /** Stops the refinement being written; the revisions stay as they were. */
  cancelRevision(): void {
    const running = this.running;
    if (!running || running.change.action === "initial") return;
    this.end(running);
    running.kept.task.refining = null;
    this.changed(running.kept);
  }

  /** Asks again for the change that failed. */
  retryGeneration(episode: number): void {
    const kept = this.kept.get(episode);
    if (!kept || kept !== this.active || this.running || !kept.task.failure || !kept.task.retryable) return;
    void this.generate(kept, kept.task.failure);
  }

  /** Saves the task's last revision again after its save failed. */
  retrySave(episode: number): void {
    const kept = this.kept.get(episode);
    if (kept?.pending && !kept.task.saving) void this.save(kept);
  }

  selectRevision(episode: number, revision: number): void {
    const kept = this.kept.get(episode);
    if (!kept || !kept.task.revisions.some((kept) => kept.revision === revision)) return;
    Object.assign(kept.task, { selected: revision, newVersion: null });
    this.changed(kept);
  }

  /** Lets go of the tasks no longer shown anywhere, unless one is the last task or still saving. */
  forget(shown: (episode: number) => boolean): void {
    for (const [episode, kept] of this.kept)
      if (!shown(episode) && kept !== this.active && !kept.task.saving) this.kept.delete(episode);
  }

  /** Drops every task (the call ended, another account signed in); saves still under way go unheard. */
  abortAll(): void {
    if (this.running) this.end(this.running);
    this.kept.clear();
    this.active = null;
  }

  private mayRefine(kept: Kept): boolean {
    const count = kept.task.revisions.length;
    return (
      kept === this.active &&
      kept.source !== null &&
      kept.pending === null &&
      this.running === null &&
      count >= 1 &&
      count < MAX_REVISIONS
    );
  }

  private revisionRequest(kept: Kept, change: ScreenRevisionChange): ShotRevisionRequest {
    const { task, source } = kept;
    if (change.action === "initial") return { action: "initial", frameCount: task.frameCount, comment: task.comment };
    return {
      ...change,
      source: source!,
      priorClarifications: task.revisions
        .map((revision) => revision.change)
        .filter((kept) => kept.action === "clarify"),
      previousAnswer: latest(task)!.fullText,
    };
  }

  private async generate(kept: Kept, change: ScreenRevisionChange): Promise<void> {
    const initial = change.action === "initial";
    const generation: Generation = {
      kept,
      change,
      requestId: randomUuid(),
      controller: new AbortController(),
      timer: setTimeout(() => {
        if (generation.text === "") this.fail(generation, new Error(TIMED_OUT));
      }, SCREEN_TASK_TIMEOUT_MS),
      text: "",
    };
    this.running = generation;
    Object.assign(kept.task, { failure: null, retryable: false, refining: initial ? null : change });
    if (initial) Object.assign(kept.task, { status: "loading", text: "" });
    this.changed(kept);
    let source: unknown = null;
    const request: ShotRequest = {
      image: kept.image,
      comment: kept.task.comment,
      framesNote: kept.framesNote,
      style: kept.style,
      task: kept.task.task,
      revision: this.revisionRequest(kept, change),
      signal: generation.controller.signal,
      onSource: (value) => (source = value),
    };
    try {
      for await (const piece of this.options.shoot(request)) {
        if (this.running !== generation) return;
        generation.text += piece;
        if (!initial) continue;
        Object.assign(kept.task, { text: generation.text, status: "streaming" });
        this.changed(kept);
      }
      if (this.running === generation) this.complete(generation, readSource(source));
    } catch (error) {
      if (this.running === generation) this.fail(generation, error);
    }
  }

  // A first solution without a source is a plain answer; any other must be whole and of the same source.
  private complete(generation: Generation, source: ShotSource | null): void {
    const { kept, change, requestId, text } = generation;
    const { task } = kept;
    const initial = change.action === "initial";
    if (!text.trim()) return this.fail(generation, new Error(EMPTY));
    if (initial && (!source || !task.target)) {
      this.end(generation);
      task.status = "done";
      return this.changed(kept);
    }
    const valid =
      source !== null &&
      [...text].length <= MAX_SOLUTION_CHARACTERS &&
      source.frameCount === task.frameCount &&
      (initial || sameSource(source, kept.source!));
    if (!valid) return this.fail(generation, new Error(INVALID_COMPLETED_REVISION));
    this.end(generation);
    kept.source ??= source;
    const baseRevision = latest(task)?.revision ?? 0;
    const revision = {
      revision: baseRevision + 1,
      requestId,
      createdAt: new Date().toISOString(),
      fullText: text,
      change,
    };
    Object.assign(task, { status: "done", refining: null, revisions: [...task.revisions, revision] });
    if (initial) task.selected = revision.revision;
    else task.newVersion = revision.revision;
    const { frameCount, comment } = kept.source;
    kept.pending = {
      target: task.target!,
      requestId,
      baseRevision,
      fullText: text,
      change,
      source: { frameCount, comment },
    };
    void this.save(kept);
  }

  private fail(generation: Generation, error: unknown): void {
    const { kept, change } = generation;
    this.end(generation);
    if (change.action === "initial" && isSignInRequired(error)) return this.drop(kept, true);
    Object.assign(kept.task, { failure: change, retryable: retryable(error), refining: null });
    if (change.action === "initial") kept.task.status = "failed";
    this.changed(kept);
  }

  // Another task took over: a refinement simply stops; a first solution that showed words stays as failed.
  private release(): void {
    const running = this.running;
    if (!running) return;
    const { kept, change } = running;
    if (change.action === "initial" && !kept.task.text) return this.drop(kept, false);
    this.end(running);
    if (change.action === "initial") Object.assign(kept.task, { status: "failed", failure: change, retryable: true });
    kept.task.refining = null;
    this.changed(kept);
  }

  private drop(kept: Kept, signedOut: boolean): void {
    if (this.running?.kept === kept) this.end(this.running);
    this.kept.delete(kept.task.episode);
    if (this.active === kept) this.active = null;
    this.options.onDrop(kept.task.episode, signedOut);
  }

  private async save(kept: Kept): Promise<void> {
    const pending = kept.pending!;
    Object.assign(kept.task, { saving: true, saveFailed: false });
    this.changed(kept);
    let saved = false;
    try {
      const stored = await this.options.save(pending);
      kept.task.revisions = kept.task.revisions.map((revision) =>
        revision.requestId === stored.requestId ? stored : revision,
      );
      kept.pending = null;
      saved = true;
    } catch (error) {
      console.warn("Failed to save the screen task:", error);
    }
    // A receipt for a task let go of meanwhile is not wanted any more.
    if (this.kept.get(kept.task.episode) !== kept) return;
    Object.assign(kept.task, { saving: false, saveFailed: !saved });
    this.changed(kept);
  }

  private end(generation: Generation): void {
    clearTimeout(generation.timer);
    generation.controller.abort();
    if (this.running === generation) this.running = null;
  }

  private view(kept: Kept): ScreenTask {
    return { ...kept.task, refinable: this.mayRefine(kept) };
  }

  private changed(kept: Kept): void {
    if (this.kept.get(kept.task.episode) === kept) this.options.onChange(this.view(kept));
  }
}
