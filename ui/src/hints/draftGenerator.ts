// The hint of one question: a quick provisional skeleton while the question is
// still being spoken, regenerated as it grows, then confirmed (or replaced by a
// prose answer) once the question is complete. Each generation supersedes the
// one before; a superseded generation never renders again.
import { isAbortError, type LiveSourceBinding } from "../answers";

export type DraftKind = "skeleton" | "prose";
export type RenderState = "provisional" | "confirmed";
export type RenderEvent = "first-token" | "update" | "locked" | "failed";

export type DraftRender = {
  text: string;
  state: RenderState;
  event: RenderEvent;
  corrected: boolean;
  /** "timeout" when no token came in time; the error's message otherwise. */
  error?: string;
  liveSources?: LiveSourceBinding | null;
  /** The kind of the generation that produced the text. */
  kind: DraftKind;
};

/** One answer call: text pieces as they arrive; the return value carries the verified live sources (prose). */
export type DraftRequest = { question: string; kind: DraftKind; signal: AbortSignal };
export type GenerateDraft = (
  request: DraftRequest,
) => AsyncGenerator<string, { liveSources?: LiveSourceBinding | null } | void>;

export type DraftGeneratorOptions = {
  generate: GenerateDraft;
  onRender(render: DraftRender): void;
  /** Confirm a skeleton already shown at the question's end instead of asking for prose. */
  keepSkeleton?: boolean;
};

export const DRAFT_TIMEOUT_MS = 10_000;
export const SKELETON_GROWTH_CHARS = 8;

const WAIT_MARKER = /^(?:- )?W(?:A(?:IT?)?)?\.?$/;

/** The service's "nothing to say yet" answer, or a beginning of it. */
export function isWaitMarker(text: string): boolean {
  return WAIT_MARKER.test(text.trim());
}

// A marker's "- " may arrive as a token of its own; blank text shows nothing either.
const isShowable = (text: string) => text.trim() !== "" && text.trim() !== "-" && !isWaitMarker(text);

type Generation = {
  prefix: string;
  kind: DraftKind;
  state: RenderState;
  corrected: boolean;
  controller: AbortController;
  timer?: ReturnType<typeof setTimeout>;
  text: string;
  shownText: string;
};

type Shown = { text: string; prefix: string; kind: DraftKind; corrected: boolean };

export class DraftGenerator {
  private current: Generation | null = null;
  private shown: Shown = { text: "", prefix: "", kind: "skeleton", corrected: false };
  private pendingPrefix: string | null = null;
  private confirmWhenDone = false;
  private retired = false;
  private idleWaiters: (() => void)[] = [];
  private _locked = false;
  private _hasSkeleton = false;
  private _lastGenPrefix = "";
  private _stablePrefix = "";

  constructor(private readonly options: DraftGeneratorOptions) {}

  get generating(): boolean {
    return this.current !== null;
  }
  get locked(): boolean {
    return this._locked;
  }
  get hasSkeleton(): boolean {
    return this._hasSkeleton;
  }
  get lastText(): string {
    return this.shown.text;
  }
  get lastGenPrefix(): string {
    return this._lastGenPrefix;
  }
  get lastRenderedPrefix(): string {
    return this.shown.prefix;
  }
  get stablePrefix(): string {
    return this._stablePrefix;
  }

  /** The question heard so far grew: draft a skeleton for it when it grew enough since the last one. */
  partial(stablePrefix: string): void {
    if (this.retired) return;
    this._stablePrefix = stablePrefix;
    if (this._locked) return;
    if (this.current) this.pendingPrefix = stablePrefix;
    else if (this.grewEnough(stablePrefix)) this.start(stablePrefix, "skeleton", "provisional");
  }

  /** The question is complete: confirm the skeleton shown for it, or answer it in prose. */
  hardEnd(question: string): void {
    if (this.retired) return;
    this._locked = true;
    if (this.options.keepSkeleton === false || !this._hasSkeleton) this.start(question, "prose", "confirmed");
    else if (this.current) this.confirmShownWhenDone();
    else if (this.shown.text === "") this.start(question, "skeleton", "confirmed");
    else this.renderShown("locked");
  }

  /** Confirms the text shown now; a generation for the same prefix may still finish and confirm its fuller text. */
  pinSkeleton(): void {
    if (this.retired) return;
    this._locked = true;
    if (this.current && this.current.prefix === this.shown.prefix) {
      this.confirmShownWhenDone();
      return;
    }
    if (this.current) this.stop(this.current);
    if (this.shown.text !== "") this.renderShown("locked");
    this.settleIdle();
  }

  /** The question changed under the draft: a new skeleton for it. */
  refreshDraft(text: string): void {
    if (!this.retired) this.start(text, "skeleton", "provisional");
  }

  /** The final text is another question than the one answered: a confirmed answer marked as corrected. */
  correct(text: string): void {
    this.lockAndConfirm(text, true);
  }

  answerNow(text: string): void {
    this.lockAndConfirm(text, false);
  }

  /** Ends the draft for good: a running generation is aborted and nothing renders any more. */
  abort(): void {
    this.retired = true;
    if (this.current) this.stop(this.current);
    this.settleIdle();
  }

  idle(): Promise<void> {
    if (!this.current) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  private grewEnough(prefix: string): boolean {
    return prefix.length >= this._lastGenPrefix.length + SKELETON_GROWTH_CHARS;
  }

  private lockAndConfirm(text: string, corrected: boolean): void {
    if (this.retired) return;
    this._locked = true;
    this.start(text, "skeleton", "confirmed", corrected);
  }

  private confirmShownWhenDone(): void {
    this.confirmWhenDone = true;
    if (this.shown.text !== "") this.renderShown("update");
  }

  private renderShown(event: RenderEvent): void {
    const { text, kind, corrected } = this.shown;
    this.options.onRender({ text, state: "confirmed", event, corrected, kind });
  }

  private start(prefix: string, kind: DraftKind, state: RenderState, corrected = false): void {
    if (this.current) this.stop(this.current);
    const generation: Generation = {
      prefix,
      kind,
      state,
      corrected,
      controller: new AbortController(),
      text: "",
      shownText: "",
    };
    this.current = generation;
    this._lastGenPrefix = prefix;
    this.pendingPrefix = null;
    this.confirmWhenDone = false;
    if (kind === "skeleton") this._hasSkeleton = true;
    this.armTimer(generation);
    void this.run(generation);
  }

  private async run(generation: Generation): Promise<void> {
    const { prefix: question, kind, controller } = generation;
    const pieces = this.options.generate({ question, kind, signal: controller.signal });
    try {
      for (;;) {
        const step = await pieces.next();
        if (this.current !== generation) {
          // A late piece of a superseded generation: let the stream release what it holds.
          if (!step.done) void pieces.return().catch(() => undefined);
          return;
        }
        if (step.done) {
          this.complete(generation, step.value?.liveSources);
          return;
        }
        this.receive(generation, step.value);
      }
    } catch (error) {
      if (this.current !== generation) return;
      if (isAbortError(error)) {
        // Aborted by the call itself (the question changed under it): nothing to show.
        this.finish(generation);
        this.afterFinish();
      } else {
        this.fail(generation, error instanceof Error ? error.message : String(error));
      }
    }
  }

  private receive(generation: Generation, piece: string): void {
    generation.text += piece;
    this.armTimer(generation);
    if (!isShowable(generation.text)) return;
    this.show(generation, generation.shownText === "" ? "first-token" : "update", generation.state);
  }

  private complete(generation: Generation, liveSources: LiveSourceBinding | null | undefined): void {
    this.finish(generation);
    if (!isShowable(generation.text)) {
      if (this.shown.text === "") this._hasSkeleton = false;
    } else if (generation.state === "confirmed" || this.confirmWhenDone) {
      this.show(generation, "locked", "confirmed", liveSources);
    }
    this.afterFinish();
  }

  private fail(generation: Generation, error: string): void {
    this.finish(generation);
    const { shownText: text, state, corrected, kind } = generation;
    this.options.onRender({ text, state, event: "failed", corrected, error, kind });
    this.afterFinish();
  }

  private show(
    generation: Generation,
    event: RenderEvent,
    state: RenderState,
    liveSources?: LiveSourceBinding | null,
  ): void {
    const { text, prefix, kind, corrected } = generation;
    generation.shownText = text;
    this.shown = { text, prefix, kind, corrected };
    this.options.onRender({ text, state, event, corrected, kind, liveSources });
  }

  // A generation stops being current before its last render, so that render may start the next one.
  private finish(generation: Generation): void {
    clearTimeout(generation.timer);
    if (this.current === generation) this.current = null;
  }

  private afterFinish(): void {
    if (!this.current && !this._locked && this.pendingPrefix !== null && this.grewEnough(this.pendingPrefix)) {
      this.start(this.pendingPrefix, "skeleton", "provisional");
    }
    this.settleIdle();
  }

  private stop(generation: Generation): void {
    this.finish(generation);
    generation.controller.abort();
  }

  private armTimer(generation: Generation): void {
    clearTimeout(generation.timer);
    generation.timer = setTimeout(() => {
      this.stop(generation);
      this.fail(generation, "timeout");
    }, DRAFT_TIMEOUT_MS);
  }

  private settleIdle(): void {
    if (this.current) return;
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const resolve of waiters) resolve();
  }
}
