// The call's hints, end to end: the other side's transcript gathers into
// thoughts, the engine decides what deserves an answer, and the answer shown
// is kept here with the flags the panel reads. Plain TypeScript; useCopilot
// wires it to the live transcription and mirrors its state into React.
import type { ServiceCall } from "../account";
import type { LiveAnswerRequest, LiveAnswerResult } from "../answers";
import { recordObservation, ShownHintRecorder, SIGN_IN_REQUIRED, VisibleAnswerObservations } from "../answers";
import type { CandidateReply, FinalInfo } from "../live";
import { readItem } from "../shell/storage";
import { ConversationMemory } from "./conversationMemory";
import { AnswerHistory, type HistoryEntry, type HistoryView } from "./answerHistory";
import { type CodePanel, CodeTask } from "./codeTask";
import { type DesignOffer, type DesignPanel, DesignTask } from "./designTask";
import { type EpisodeRender, type Heard, HintEngine } from "./hintEngine";
import type { ScreenRevision, ScreenRevisionChange } from "../history";
import {
  type RevisionSave,
  type ScreenTask,
  type ScreenTaskInput,
  ScreenTaskManager,
  shownText,
  type ShotRequest,
} from "../screen";
import { answerMarker } from "./taskRules";
import { type Thought, ThoughtBuffer } from "./thoughtBuffer";

export const AUTO_SUGGEST_KEY = "quillora_auto_suggest_enabled";
export const NOTHING_TO_ANSWER_MS = 2000;
export const LATE_AFTER_MS = 2500;
export const REPLY_SAVED_SHOWN_MS = 4000;
const KEPT_LINES = 3;

/** Automatic hints are on unless the setting says "0"; asking by hand works either way. */
export const autoSuggestEnabled = () => readItem(AUTO_SUGGEST_KEY) !== "0";

export type HeardLine = { key: string; text: string; lowConfidence: boolean };

export type CopilotState = {
  /** The other side's last finals, oldest first. */
  heard: HeardLine[];
  /** The thought so far with the words being spoken now. */
  partial: string;
  /** The answer shown: the newest, or an earlier one the user stepped back to. */
  answer: HistoryEntry | null;
  history: HistoryView;
  /** An answer is being written and nothing of it is shown yet. */
  thinking: boolean;
  /** From the end of the question's speech to the answer's first words. */
  latencyMs: number | null;
  /** The answer did not come in time. */
  late: boolean;
  /** A newer version of the shown answer failed; the shown one stays. */
  updateFailed: boolean;
  /** The dictionary key of why the last answer failed. */
  failureKey: string | null;
  /** The question was partly transcribed with low confidence. */
  misheard: boolean;
  /** "Answer now" found nothing to answer (shown for 2 s). */
  nothingToAnswer: boolean;
  /** A reply of the user was saved a moment ago (shown for 4 s). */
  candidateAnswerSaved: boolean;
  /** The code panel, while open. */
  code: CodePanel | null;
  /** The design panel, while open, and the design a hint offered. */
  design: DesignPanel | null;
  designOffer: DesignOffer | null;
};

export type CopilotOptions = {
  /** One answer call (the account and the call are read when it is made). */
  answer(request: LiveAnswerRequest): AsyncGenerator<string, LiveAnswerResult>;
  mode(): string;
  autoSuggestEnabled(): boolean;
  sessionId(): string | null;
  /** The signed-in account's service call, for what the service learns of shown answers. */
  call(): ServiceCall | null;
  /** The signed-in account now (null while signed out). */
  accountId(): string | null;
  /** Keeps a screen task's solution (with the call, or on this computer). */
  saveScreenRevision(save: RevisionSave): Promise<ScreenRevision>;
  /** What a screen task asks when the user gave no comment, in the interface's language. */
  shotQuestion(): string;
  trace(event: string, payload: Record<string, unknown>): void;
};

export const INITIAL_COPILOT_STATE: CopilotState = {
  heard: [],
  partial: "",
  answer: null,
  history: { entries: [], shown: null, position: 0, newer: 0 },
  thinking: false,
  latencyMs: null,
  late: false,
  updateFailed: false,
  failureKey: null,
  misheard: false,
  nothingToAnswer: false,
  candidateAnswerSaved: false,
  code: null,
  design: null,
  designOffer: null,
};

const hasText = (text: string) => /[\p{L}\p{N}]/u.test(text);
const parseTime = (iso: string | undefined) => {
  const at = iso ? Date.parse(iso) : Number.NaN;
  return Number.isFinite(at) ? at : Date.now();
};

export class Copilot {
  private state = INITIAL_COPILOT_STATE;
  private readonly listeners = new Set<() => void>();
  private readonly buffer: ThoughtBuffer;
  private readonly engine: HintEngine;
  private readonly memory = new ConversationMemory();
  private readonly recorder: ShownHintRecorder;
  private readonly visible = new VisibleAnswerObservations();
  private readonly firstTokens = new Map<number, number>();
  private readonly history = new AnswerHistory();
  private readonly code: CodeTask;
  private readonly screen: ScreenTaskManager;
  private readonly design: DesignTask;
  /** The last thought handed on, to tell what a longer one added. */
  private lastFlushed = "";
  private lastPauseMs = 0;
  private speechEndedAt: number | null = null;
  private shownSinceBusy = false;
  private lateTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly noticeTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly options: CopilotOptions) {
    this.code = new CodeTask({
      solve: (question) => (signal) => this.task("solution", question, signal),
      onChange: (code) => this.set({ code }),
    });
    this.design = new DesignTask({
      design: (question) => (signal) => this.task("design", question, signal),
      onChange: (design, designOffer) => this.set({ design, designOffer }),
    });
    this.screen = new ScreenTaskManager({
      shoot: (request) => this.shoot(request),
      owner: () => {
        const ownerId = options.accountId();
        return ownerId ? { ownerId, sessionId: options.sessionId() } : null;
      },
      save: (save) => options.saveScreenRevision(save),
      onStart: (task) => this.screenTaskChanged(task),
      onChange: (task) => {
        if (this.history.has(task.episode)) this.screenTaskChanged(task);
      },
      onDrop: (episode, signedOut) => {
        this.history.remove(episode);
        this.set({ ...this.historyChanged(), failureKey: signedOut ? SIGN_IN_REQUIRED : this.state.failureKey });
      },
    });
    this.recorder = new ShownHintRecorder(() => options.call());
    this.buffer = new ThoughtBuffer({
      onThought: (thought) => this.set({ partial: thought.text }),
      onHeld: (thought) => this.engine.held(thought, this.lastPauseMs),
      onFlush: (thought) => this.flushed(thought),
    });
    this.engine = new HintEngine({
      generate: (request, episode) => this.generate(request.kind, request.question, request.signal, episode),
      autoSuggestEnabled: () => options.autoSuggestEnabled(),
      onRender: (render) => this.rendered(render),
      onDismiss: (episode) => this.dismissed(episode),
      onNothingToAnswer: () => this.flash("nothingToAnswer", NOTHING_TO_ANSWER_MS),
      onProseBusy: (busy) => this.proseBusyChanged(busy),
      mayClarifyTask: (fresh) => this.code.holdsBack(fresh),
      takeClarification: (fresh) => this.code.clarify(fresh),
    });
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = () => this.state;

  final(text: string, info: FinalInfo): void {
    const line = { key: info.key, text, lowConfidence: info.lowConfidence === true };
    this.set({ heard: [...this.state.heard, line].slice(-KEPT_LINES) });
    this.lastPauseMs = info.pauseMs;
    const { key, lowConfidence } = line;
    this.buffer.final({
      text,
      key,
      lowConfidence,
      occurredAt: parseTime(info.occurredAt),
      fromServer: info.source === "server",
    });
  }

  finalRevision(text: string, key: string, lowConfidence: boolean): void {
    this.set({ heard: this.state.heard.map((line) => (line.key === key ? { key, text, lowConfidence } : line)) });
    this.buffer.revision(key, text, lowConfidence);
  }

  speculationPartial(text: string, key: string): void {
    this.buffer.partial();
    const heard = this.buffer.withPartial(text, key);
    this.set({ partial: heard.text });
    this.engine.partial(heard);
  }

  vad(kind: string, silenceMs: number): void {
    if (kind === "speech_end") this.speechEndedAt = performance.now() - silenceMs;
    this.buffer.voice(kind);
    this.engine.voice(kind, silenceMs);
  }

  /** The user answered: what was said before is their question, the reply part of the conversation. */
  candidateReply(reply: CandidateReply): void {
    this.buffer.userReply(parseTime(reply.occurredAt));
    this.memory.note({ role: "candidate", text: reply.text, utteranceId: reply.utteranceId });
    this.flash("candidateAnswerSaved", REPLY_SAVED_SHOWN_MS);
  }

  askNow(): void {
    performance.mark("quillora:answer-asked"); // read by the answer latency bench
    this.speechEndedAt = performance.now();
    this.engine.askNow();
  }

  /** Solves a task on the screen; its card joins the answers. */
  askScreen = (input: ScreenTaskInput) => this.screen.start(input);
  /** Keeps the screen task the user works on in the history, however many answers come after it. */
  holdScreenTask = (episode: number) => this.history.holdShot(episode);
  reviseScreen = (episode: number, change: ScreenRevisionChange) => {
    this.history.holdShot(episode);
    return this.screen.revise(episode, change);
  };
  cancelScreenRevision = () => this.screen.cancelRevision();
  retryScreenGeneration = (episode: number) => this.screen.retryGeneration(episode);
  retryScreenSave = (episode: number) => this.screen.retrySave(episode);
  selectScreenRevision = (episode: number, revision: number) => this.screen.selectRevision(episode, revision);

  /** Another account signed in: the screen tasks of the one before go, with their cards. */
  accountChanged(): void {
    this.screen.abortAll();
    this.history.removeCards();
    this.set(this.historyChanged());
  }

  /** Opens the code panel for the answer shown. */
  askCode = () => {
    const shown = this.state.answer;
    if (shown) this.code.start(shown.episode, shown.question, shown.answer);
  };
  closeCode = () => this.code.close();
  /** Opens the diagram the shown hint offered (or one for the answer shown). */
  showDesign = () => {
    const shown = this.state.answer;
    if (shown && this.state.designOffer?.episode !== shown.episode)
      this.design.offerFor(shown.episode, shown.question, shown.answer);
    this.design.show();
  };
  retryDesign = () => this.design.retry();
  closeDesign = () => this.design.close();

  historyPrevious = () => this.navigate(() => this.history.previous());
  historyNext = () => this.navigate(() => this.history.next());
  historyLatest = () => this.navigate(() => this.history.latest());
  historySelect = (episode: number) => this.navigate(() => this.history.select(episode));

  /** A call starts: the answers and screen tasks from before it stay, its thought starts afresh. */
  begin(): void {
    this.pause();
  }

  /** Listening paused: the thought and the episodes end, the shown answer stays. */
  pause(): void {
    this.buffer.reset();
    this.engine.reset();
    clearTimeout(this.lateTimer);
    this.set({ partial: "", thinking: false, late: false });
  }

  /** Listening stopped or the session ended: nothing of this call is kept. */
  stop(): void {
    this.pause();
    this.code.close();
    this.design.reset();
    this.screen.abortAll();
    this.lastFlushed = "";
    for (const timer of this.noticeTimers.values()) clearTimeout(timer);
    this.memory.reset();
    this.recorder.reset();
    this.visible.reset();
    this.firstTokens.clear();
    this.history.reset();
    this.set(INITIAL_COPILOT_STATE);
  }

  private generate(
    kind: LiveAnswerRequest["kind"],
    question: string,
    signal: AbortSignal,
    episode: { id: number; heard: Heard },
  ) {
    const { keys, misheard } = episode.heard;
    return this.options.answer({
      kind,
      question,
      mode: this.options.mode(),
      utteranceIds: keys,
      lowConfidence: misheard,
      history: kind === "skeleton" ? this.memory.historyFor(question) : undefined,
      signal,
      onFirstToken: (ms) => this.firstTokens.set(episode.id, Math.round(ms)),
    });
  }

  // A panel's own request: the question with the call so far.
  private task(kind: "solution" | "design", question: string, signal: AbortSignal) {
    return this.options.answer({
      kind,
      question,
      mode: this.options.mode(),
      utteranceIds: [],
      history: this.memory.historyFor(question),
      signal,
    });
  }

  private shoot({ image, comment, framesNote, style, task, revision, signal, onSource }: ShotRequest) {
    // Without a live session the user's own replies stay out of what a screen task is sent.
    const history = this.memory
      .historyFor(comment)
      .filter((turn) => this.options.sessionId() !== null || turn.role !== "candidate");
    return this.options.answer({
      kind: "shot",
      question: [framesNote, comment || this.options.shotQuestion()].filter(Boolean).join(" "),
      mode: this.options.mode(),
      utteranceIds: [],
      history,
      screenshot: image,
      shot: { style, task },
      shotRevision: revision,
      onShotSource: onSource,
      signal,
    });
  }

  private screenTaskChanged(task: ScreenTask): void {
    this.history.render({
      episode: task.episode,
      question: task.comment,
      answer: shownText(task),
      state: task.status === "done" || task.status === "failed" ? "confirmed" : "provisional",
      corrected: false,
      liveSources: null,
      firstTokenMs: null,
      card: task,
    });
    this.set(this.historyChanged());
  }

  private flushed(thought: Thought): void {
    const fresh = thought.text.startsWith(this.lastFlushed)
      ? thought.text.slice(this.lastFlushed.length)
      : thought.text;
    this.lastFlushed = thought.text;
    this.design.heard(fresh);
    this.memory.note({ role: "interviewer", text: thought.text, utteranceId: thought.keys[0], at: thought.startedAt });
    this.options.trace("final", { text: thought.text, number: thought.number });
    this.set({ misheard: thought.misheard });
    this.engine.serverFinal(thought);
  }

  private rendered(render: EpisodeRender): void {
    const entry = this.history.view().entries.find((kept) => kept.episode === render.episode);
    if (render.event === "failed") return this.failed(render, entry !== undefined && hasText(entry.answer));
    if (!hasText(render.text)) return;
    if (!entry) this.firstShown(render.episode);
    // A late answer only updates its own entry: the view follows the newest question.
    this.history.render({
      episode: render.episode,
      question: render.question,
      answer: render.text,
      state: render.state,
      corrected: render.corrected,
      liveSources: render.liveSources ?? entry?.liveSources ?? null,
      firstTokenMs: this.firstTokens.get(render.episode) ?? null,
    });
    this.shownSinceBusy = true;
    clearTimeout(this.lateTimer);
    this.set({ ...this.historyChanged(), thinking: false, late: false, updateFailed: false, failureKey: null });
    if (render.state !== "confirmed") return;
    this.recorder.confirmed({
      sessionId: this.options.sessionId(),
      question: render.utteranceQuestion,
      hint: render.text,
      episode: render.episode,
      utteranceIds: render.keys,
    });
    if (render.event !== "locked") return;
    this.memory.note({ role: "assistant", text: render.text, question: render.question });
    const marker = answerMarker(render.text);
    if (marker === "code") this.code.start(render.episode, render.question, render.text);
    if (marker === "design") this.design.offerFor(render.episode, render.question, render.text);
  }

  private firstShown(episode: number): void {
    performance.mark("quillora:answer-first-piece"); // read by the latency benches
    const latency = this.speechEndedAt === null ? null : performance.now() - this.speechEndedAt;
    this.set({ latencyMs: latency === null ? null : Math.round(latency) });
    const observation = this.visible.shown(episode, latency);
    const sessionId = this.options.sessionId();
    const call = this.options.call();
    if (observation && sessionId && call) void recordObservation(call, sessionId, observation);
  }

  // A timeout says the answer is late; any other failure keeps what is shown and says why.
  private failed(render: EpisodeRender, answerShown: boolean): void {
    const timeout = render.error === "timeout";
    this.set({
      thinking: false,
      late: timeout && !answerShown,
      updateFailed: answerShown,
      failureKey: timeout ? null : (render.error ?? null),
    });
  }

  private dismissed(episode: number): void {
    this.history.remove(episode);
    this.set({ ...this.historyChanged(), thinking: false });
  }

  private navigate(step: () => void): void {
    step();
    this.set(this.historyChanged());
  }

  // The state after the history changed; screen tasks it no longer holds are let go of.
  private historyChanged(): Pick<CopilotState, "answer" | "history"> {
    this.screen.forget((episode) => this.history.has(episode));
    const history = this.history.view();
    return { answer: history.shown, history };
  }

  // A notice shown for a while; shown again, it starts its time anew.
  private flash(notice: "nothingToAnswer" | "candidateAnswerSaved", ms: number): void {
    clearTimeout(this.noticeTimers.get(notice));
    this.set({ [notice]: true });
    this.noticeTimers.set(
      notice,
      setTimeout(() => this.set({ [notice]: false }), ms),
    );
  }

  // "Late" when no word of a spoken answer came within 2.5 s of its start.
  private proseBusyChanged(busy: boolean): void {
    this.buffer.setGenerating(busy);
    clearTimeout(this.lateTimer);
    if (busy) {
      this.shownSinceBusy = false;
      this.lateTimer = setTimeout(() => this.set({ late: !this.shownSinceBusy }), LATE_AFTER_MS);
    }
    this.set({ thinking: busy && !this.shownSinceBusy });
  }

  private set(change: Partial<CopilotState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
