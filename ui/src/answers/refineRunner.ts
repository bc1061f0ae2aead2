// Re-words a confirmed answer on request ("shorter", "deeper", "alternative").
// One refine runs at a time; its text streams into a provisional entry of its
// own, tied to the history entry it re-words, so the answer it started from
// stays as it was whatever happens.
import { type AnswerCallRequest, isSignInRequired } from "./answerCall";
import { type AnswerRequestInput, buildAnswerBody, type RefineAction } from "./answerRequest";
import { isAbortError, RefineUnsupportedError } from "./errors";
import { type LiveSourceBinding, newLiveSourceBinding } from "./liveSources";

export const FIRST_REFINE_EPISODE = 2_000_000_001;
export const REFINE_ANSWER_MAX_CHARS = 6000;
export const REFINE_NOTICE_MS = 4000;

export type RefineNotice = "failed" | "unsupported";

/** What refine reads of an answer entry. */
export type RefinableEntry = {
  question: string;
  answer: string;
  state: "provisional" | "confirmed";
  card?: unknown;
  diagram?: unknown;
  liveSources?: LiveSourceBinding | null;
};

/** The entry a refine shows, under its own episode. */
export type RefinedEntry = {
  episode: number;
  /** The history entry it re-words. */
  of: number;
  action: RefineAction;
  question: string;
  answer: string;
  state: "provisional" | "confirmed";
  liveSourcesPending: boolean;
  liveSources: LiveSourceBinding | null;
};

/** The signed-in account and the live call as they are now. */
export type RefineContext = {
  key: string | null;
  accountId: string | null;
  sessionId: string | null;
  mode: AnswerRequestInput["mode"];
};

/** The refine running: the history entry it re-words, and whether its text has yet to come. */
export type RunningRefine = { of: number; waiting: boolean };

export type RefineRunnerOptions = {
  /** The authorised answer call. */
  call(request: AnswerCallRequest): AsyncGenerator<string, unknown>;
  context(): RefineContext;
  onEntry(entry: RefinedEntry): void;
  onDrop(episode: number): void;
  onNotice(notice: RefineNotice | null): void;
  onRunning(running: RunningRefine | null): void;
};

type Run = {
  episode: number;
  of: number;
  action: RefineAction;
  question: string;
  controller: AbortController;
  accountId: string | null;
  sessionId: string | null;
  resets: number;
  shown: boolean;
};

/** Whether an entry can be re-worded: a confirmed text answer to a question. */
export function canRefine(entry: RefinableEntry): boolean {
  return (
    entry.state === "confirmed" && !entry.card && !entry.diagram && !!entry.question.trim() && !!entry.answer.trim()
  );
}

export class RefineRunner {
  private current: Run | undefined;
  private nextEpisode = FIRST_REFINE_EPISODE;
  private resets = 0; // bumped by abort: sources that arrive later belong to a cleared history
  private noticeTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly options: RefineRunnerOptions) {}

  get busy(): boolean {
    return this.current !== undefined;
  }

  /** The history entry being re-worded, if any. */
  get reworking(): number | undefined {
    return this.current?.of;
  }

  /**
   * Starts re-wording `entry` (the answer of history entry `of`, or a re-wording of it) in place of any
   * refine still running; the new episode, or undefined when not allowed.
   */
  start(entry: RefinableEntry, action: RefineAction, of: number): number | undefined {
    if (!canRefine(entry)) return undefined;
    this.cancelRunning();
    this.clearNotice();
    const context = this.options.context();
    const run: Run = {
      episode: this.nextEpisode++,
      of,
      action,
      question: entry.question,
      controller: new AbortController(),
      accountId: context.accountId,
      sessionId: context.sessionId,
      resets: this.resets,
      shown: false,
    };
    this.current = run;
    this.options.onRunning({ of, waiting: true });
    void this.run(run, entry, action, context);
    return run.episode;
  }

  /** Stops the running refine (dropping its entry) and any notice. */
  abort(): void {
    this.resets++;
    this.cancelRunning();
    this.clearNotice();
  }

  private async run(run: Run, entry: RefinableEntry, action: RefineAction, context: RefineContext): Promise<void> {
    if (!context.key) return this.drop(run);
    const binding =
      context.accountId && context.sessionId ? newLiveSourceBinding(context.accountId, context.sessionId) : undefined;
    let receipt: Promise<LiveSourceBinding | null> | undefined;
    let text = "";
    try {
      const pieces = this.options.call({
        key: context.key,
        sessionId: context.sessionId,
        body: refineBody(entry, action, context, binding),
        kind: "prose",
        refine: true,
        signal: run.controller.signal,
        liveSources: binding && { binding, onReceipt: (settled) => (receipt = settled) },
      });
      let next = await pieces.next();
      for (; !next.done; next = await pieces.next()) {
        if (this.dropIfStale(run)) return;
        text += next.value;
        this.show(run, text, "provisional");
      }
      if (this.dropIfStale(run)) return;
      const answer = longer(text, typeof next.value === "string" ? next.value : "");
      if (!answer.trim()) return this.fail(run, "failed");
      this.confirm(run, answer, receipt);
    } catch (error) {
      if (this.dropIfStale(run)) return;
      if (isAbortError(error) || isSignInRequired(error)) return this.drop(run);
      if (error instanceof RefineUnsupportedError) return this.fail(run, "unsupported");
      if (!text.trim()) return this.fail(run, "failed");
      this.confirm(run, text, undefined);
      this.notify("failed");
    }
  }

  private show(run: Run, answer: string, state: RefinedEntry["state"], liveSourcesPending = false): void {
    if (!run.shown && this.current === run) this.options.onRunning({ of: run.of, waiting: false });
    run.shown = true;
    this.options.onEntry(refinedEntry(run, answer, state, liveSourcesPending, null));
  }

  private confirm(run: Run, answer: string, receipt: Promise<LiveSourceBinding | null> | undefined): void {
    this.finish(run);
    this.show(run, answer, "confirmed", receipt !== undefined);
    void receipt?.then(
      (liveSources) => {
        if (this.stillCurrent(run)) this.options.onEntry(refinedEntry(run, answer, "confirmed", false, liveSources));
      },
      () => undefined,
    );
  }

  private fail(run: Run, notice: RefineNotice): void {
    this.drop(run);
    this.notify(notice);
  }

  private drop(run: Run): void {
    this.finish(run);
    if (run.shown) this.options.onDrop(run.episode);
  }

  private finish(run: Run): void {
    if (this.current !== run) return;
    this.current = undefined;
    this.options.onRunning(null);
  }

  private cancelRunning(): void {
    const run = this.current;
    if (!run) return;
    run.controller.abort();
    this.drop(run);
  }

  // The account and the call the run was made for are still the ones in use, and no reset came between.
  private stillCurrent(run: Run): boolean {
    const { accountId, sessionId } = this.options.context();
    return run.resets === this.resets && run.accountId === accountId && run.sessionId === sessionId;
  }

  // A run that was replaced, or whose account or call changed meanwhile, shows nothing more.
  private dropIfStale(run: Run): boolean {
    if (this.current !== run) return true;
    if (this.stillCurrent(run)) return false;
    this.cancelRunning();
    return true;
  }

  private notify(notice: RefineNotice): void {
    clearTimeout(this.noticeTimer);
    this.options.onNotice(notice);
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = undefined;
      this.options.onNotice(null);
    }, REFINE_NOTICE_MS);
  }

  private clearNotice(): void {
    if (this.noticeTimer === undefined) return;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = undefined;
    this.options.onNotice(null);
  }
}

const refinedEntry = (
  { episode, of, action, question }: Run,
  answer: string,
  state: RefinedEntry["state"],
  liveSourcesPending: boolean,
  liveSources: LiveSourceBinding | null,
): RefinedEntry => ({ episode, of, action, question, answer, state, liveSourcesPending, liveSources });

function refineBody(
  entry: RefinableEntry,
  action: RefineAction,
  context: RefineContext,
  binding: LiveSourceBinding | undefined,
): Record<string, unknown> {
  return buildAnswerBody({
    kind: "prose",
    mode: context.mode,
    transcript: entry.question,
    sessionId: context.sessionId,
    refine: { action, answer: firstCharacters(entry.answer, REFINE_ANSWER_MAX_CHARS) },
    liveSourceRequestId: binding?.requestId,
    refineSourceTokens: questionSourceTokens(entry.liveSources, context),
  });
}

// Only sources of this account's current call may be cited again.
function questionSourceTokens(sources: LiveSourceBinding | null | undefined, context: RefineContext): string[] {
  if (!sources || sources.ownerId !== context.accountId || sources.sessionId !== context.sessionId) return [];
  return (sources.sources ?? []).flatMap((source) => (source.relation === "question" ? [source.token] : []));
}

const firstCharacters = (text: string, count: number) => Array.from(text).slice(0, count).join("");
const longer = (a: string, b: string) => (b.length > a.length ? b : a);
