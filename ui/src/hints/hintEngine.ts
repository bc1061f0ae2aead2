// One episode per question heard: a draft while the question is still being
// spoken, pinned as soon as the speaker stops if it still fits, corrected when
// the complete question turned out different, and never an answer to small
// talk. Renders of retired or dismissed episodes are dropped, so a late answer
// never covers a newer question.
import { type DraftRender, type DraftRequest, DraftGenerator, type GenerateDraft } from "./draftGenerator";
import { planProse, PLAN_PAUSE_MS, type ProsePlan } from "./questionClassifier";
import { isSameQuestion } from "./sameQuestion";
import type { Thought } from "./thoughtBuffer";

/** What the engine hears: the thought so far (with the live partial, while one is spoken). */
export type Heard = Pick<Thought, "text" | "keys" | "misheard">;

export type EpisodeRender = DraftRender & {
  episode: number;
  /** The whole question, earlier context included. */
  question: string;
  /** The question without the thought it continues. */
  utteranceQuestion: string;
  /** The utterance keys the question was heard in. */
  keys: readonly string[];
};

export type HintEngineOptions = {
  /** One answer call for an episode, with what its question was heard as at the call. */
  generate(request: DraftRequest, episode: { id: number; heard: Heard }): ReturnType<GenerateDraft>;
  autoSuggestEnabled(): boolean;
  onRender(render: EpisodeRender): void;
  /** The episode turned out not to be a question: a draft shown for it goes. */
  onDismiss(episode: number): void;
  /** "Answer now" found nothing that was said. */
  onNothingToAnswer(): void;
  /** A spoken answer is being written (the thought buffer holds back meanwhile). */
  onProseBusy(busy: boolean): void;
  /** Words that may clarify an open code task: they start no draft of their own. */
  mayClarifyTask(fresh: string): boolean;
  /** The open code task takes the words as its clarification (then they get no hint). */
  takeClarification(fresh: string): boolean;
};

type Episode = {
  id: number;
  draft: DraftGenerator;
  heard: Heard;
  contextPrefix: string;
  proseQuestion: string;
  proseStarted: boolean;
  closed: boolean;
  awaitingManualFinal: boolean;
  dismissed: boolean;
  rendered: boolean;
  confirmed: boolean;
  pinned: boolean;
  pinnedFrom: string;
  retired: boolean;
  timeoutRetried: boolean;
};

const hasText = (text: string) => /[\p{L}\p{N}]/u.test(text);

export class HintEngine {
  private episode: Episode | null = null;
  private readonly finishing = new Set<Episode>();
  private nextId = 0;
  private closedThought = "";
  private acousticEnd = false;
  private pauseSeen = false;
  private speechAfterPause = false;
  private proseBusy = false;
  private watchingProse = false;

  constructor(private readonly options: HintEngineOptions) {}

  /** The thought with the partial being spoken now. */
  partial(heard: Heard): void {
    if (this.acousticEnd) this.clearAcoustic();
    else if (this.pauseSeen) this.speechAfterPause = true;
    const episode = this.openEpisode(heard);
    if (episode) this.feed(episode);
  }

  voice(kind: string, silenceMs: number): void {
    if (kind === "speech_start" || kind === "speech_resume") return this.clearAcoustic();
    if (kind === "pause_candidate") {
      this.pauseSeen = true;
      this.speechAfterPause = false;
      return;
    }
    if (kind !== "speech_end") return;
    this.acousticEnd = true;
    const episode = this.episode;
    if (episode && !episode.closed && !(this.pauseSeen && !this.speechAfterPause)) this.fastPin(episode, silenceMs);
  }

  /** A thought that waits for its silence to run out, `pauseMs` after its last partial. */
  held(heard: Heard, pauseMs: number): void {
    const episode = this.openEpisode(heard);
    if (!episode || this.fastPin(episode, pauseMs)) return;
    const { draft } = episode;
    if (!draft.generating) this.feed(episode);
    else if (!draft.locked && !isSameQuestion(draft.lastGenPrefix, heard.text)) draft.refreshDraft(heard.text);
  }

  /** The complete thought, as the thought buffer hands it on. */
  serverFinal(heard: Heard): void {
    const episode = this.openEpisode(heard);
    this.closedThought = heard.text;
    if (!episode) return;
    if (episode.awaitingManualFinal || !this.options.autoSuggestEnabled()) {
      episode.closed = true;
      return;
    }
    if (episode.pinned) {
      episode.closed = true;
      if (!isSameQuestion(episode.pinnedFrom, heard.text)) {
        episode.proseQuestion = this.plan(episode, PLAN_PAUSE_MS).question;
        episode.draft.correct(episode.proseQuestion);
      }
      return;
    }
    if (this.options.takeClarification(this.freshText(episode))) return this.dismiss(episode);
    this.feed(episode);
    const { draft } = episode;
    const drafted = draft.generating || episode.rendered;
    if (drafted && !episode.dismissed && !isSameQuestion(draft.lastGenPrefix, heard.text)) {
      episode.closed = true;
      if (!this.passGates(episode)) return;
      const question = episode.proseQuestion;
      this.startProse(episode, () => (episode.rendered ? draft.correct(question) : draft.answerNow(question)));
      return;
    }
    this.hardEnd(episode);
  }

  /** The user asked for an answer: to the question being spoken, else to the last one. */
  askNow(): void {
    const open = this.episode && !this.episode.closed ? this.episode : null;
    const text = open?.heard.text || this.closedThought;
    if (!text.trim()) return this.options.onNothingToAnswer();
    const episode = open ?? this.newEpisode({ text, keys: this.episode?.heard.keys ?? [], misheard: false });
    // Still being spoken: its final only closes it. Already complete: the next words start a new question.
    if (open) episode.awaitingManualFinal = true;
    else episode.closed = true;
    episode.dismissed = false;
    episode.proseQuestion = text;
    this.startProse(episode, () => episode.draft.answerNow(text));
  }

  /** Listening paused or stopped: every episode ends where it is. */
  reset(): void {
    for (const episode of [this.episode, ...this.finishing]) if (episode) this.retire(episode);
    this.finishing.clear();
    this.episode = null;
    this.closedThought = "";
    this.clearAcoustic();
    this.updateProseBusy();
  }

  // The current episode, or a new one when it is closed; null when the text is the thought already answered.
  private openEpisode(heard: Heard): Episode | null {
    const current = this.episode;
    if (current && !current.closed) {
      current.heard = heard;
      return current;
    }
    if (!heard.text.trim() || heard.text === this.closedThought) return null;
    return this.newEpisode(heard);
  }

  private newEpisode(heard: Heard): Episode {
    const previous = this.episode;
    if (previous) {
      if (previous.closed && previous.draft.generating) this.keepFinishing(previous);
      else this.retire(previous);
    }
    const id = ++this.nextId;
    const episode: Episode = {
      id,
      heard,
      contextPrefix: this.closedThought,
      proseQuestion: "",
      proseStarted: false,
      closed: false,
      awaitingManualFinal: false,
      dismissed: false,
      rendered: false,
      confirmed: false,
      pinned: false,
      pinnedFrom: "",
      retired: false,
      timeoutRetried: false,
      draft: new DraftGenerator({
        generate: (request) => this.options.generate(request, episode),
        onRender: (render) => this.rendered(episode, render),
      }),
    };
    this.episode = episode;
    return episode;
  }

  private feed(episode: Episode): void {
    if (!this.options.autoSuggestEnabled() || episode.awaitingManualFinal || episode.dismissed) return;
    if (!episode.rendered) {
      if (this.options.mayClarifyTask(this.freshText(episode))) return;
      if (!this.plan(episode, PLAN_PAUSE_MS).answer) return;
    }
    episode.draft.partial(episode.heard.text);
  }

  private fastPin(episode: Episode, pauseMs: number): boolean {
    if (!episode.rendered || episode.pinned || episode.confirmed || episode.dismissed) return false;
    if (!isSameQuestion(episode.draft.lastRenderedPrefix, episode.heard.text)) return false;
    const plan = this.plan(episode, pauseMs);
    if (!plan.answer) return false;
    episode.pinned = true;
    episode.pinnedFrom = episode.heard.text;
    episode.proseQuestion = plan.question;
    episode.draft.pinSkeleton();
    return true;
  }

  private hardEnd(episode: Episode): void {
    episode.closed = true;
    if (!this.options.autoSuggestEnabled() || episode.dismissed || episode.pinned) return;
    if (!episode.proseStarted && !this.passGates(episode)) return;
    this.startProse(episode, () => episode.draft.hardEnd(episode.proseQuestion));
  }

  private passGates(episode: Episode): boolean {
    const plan = this.plan(episode, PLAN_PAUSE_MS);
    if (plan.answer) {
      episode.proseQuestion = plan.question;
      return true;
    }
    this.dismiss(episode);
    return false;
  }

  private plan(episode: Episode, pauseMs: number): ProsePlan {
    return planProse(episode.heard.text, {
      autoSuggestEnabled: this.options.autoSuggestEnabled(),
      pauseMs,
      previousThought: episode.contextPrefix,
      misheard: episode.heard.misheard,
    });
  }

  private dismiss(episode: Episode): void {
    episode.dismissed = true;
    episode.draft.abort();
    this.options.onDismiss(episode.id);
  }

  private startProse(episode: Episode, generate: () => void): void {
    episode.proseStarted = true;
    generate();
    this.updateProseBusy();
  }

  private rendered(episode: Episode, render: DraftRender): void {
    if (episode.retired || episode.dismissed) return;
    if (episode !== this.episode && !this.finishing.has(episode)) return;
    if (render.event === "failed") return this.failed(episode, render);
    if (hasText(render.text)) episode.rendered = true;
    if (render.state === "confirmed") episode.confirmed = true;
    this.options.onRender(this.describe(episode, render));
  }

  // What was said after the thought the episode continues.
  private freshText(episode: Episode, text = episode.heard.text): string {
    const context = episode.contextPrefix;
    return (context && text.startsWith(context) ? text.slice(context.length) : text).trim();
  }

  private describe(episode: Episode, render: DraftRender): EpisodeRender {
    const question = episode.proseQuestion || episode.heard.text;
    const utteranceQuestion = this.freshText(episode, question);
    return {
      ...render,
      episode: episode.id,
      question,
      utteranceQuestion: utteranceQuestion || question,
      keys: episode.heard.keys,
    };
  }

  private failed(episode: Episode, render: DraftRender): void {
    const retry = render.error === "timeout" && episode.closed && episode.proseStarted && !render.text.trim();
    if (retry && !episode.timeoutRetried) {
      episode.timeoutRetried = true;
      this.startProse(episode, () => episode.draft.answerNow(episode.proseQuestion || episode.heard.text));
      return;
    }
    this.options.onRender(this.describe(episode, render));
  }

  private keepFinishing(episode: Episode): void {
    this.finishing.add(episode);
    void episode.draft.idle().then(() => this.finishing.delete(episode));
  }

  private retire(episode: Episode): void {
    episode.retired = true;
    episode.draft.abort();
  }

  private clearAcoustic(): void {
    this.acousticEnd = false;
    this.pauseSeen = false;
    this.speechAfterPause = false;
  }

  // Watched until every spoken answer being written is done (a retry may start another).
  private updateProseBusy(): void {
    const writing = [this.episode, ...this.finishing].filter(
      (episode): episode is Episode => !!episode?.proseStarted && !episode.retired && episode.draft.generating,
    );
    const busy = writing.length > 0;
    if (busy !== this.proseBusy) {
      this.proseBusy = busy;
      this.options.onProseBusy(busy);
    }
    if (!busy || this.watchingProse) return;
    this.watchingProse = true;
    void Promise.all(writing.map((episode) => episode.draft.idle())).then(() => {
      this.watchingProse = false;
      this.updateProseBusy();
    });
  }
}
