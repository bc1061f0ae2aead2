// The code panel: a coding question's solution, asked with the plan of the
// hint that named it and streamed in; while it is open, the interviewer's
// short clarifications ("the array is sorted") refine it instead of starting
// hints of their own.
import { planOf, withPlan } from "./panelText";
import { isCodeClarification, mayClarifyCode } from "./taskRules";
import type { TaskCall } from "./taskStream";
import { TaskStream } from "./taskStream";

export type CodePanelStatus = "loading" | "streaming" | "done" | "failed";

export type CodePanel = {
  episode: number;
  /** The question sent: the task, its clarifications and the plan. */
  question: string;
  text: string;
  status: CodePanelStatus;
  /** Rerun after a clarification. */
  refined: boolean;
};

const CLARIFICATION = "Уточнение интервьюера: ";

export type CodeTaskOptions = {
  solve(question: string): TaskCall;
  onChange(panel: CodePanel | null): void;
};

export class CodeTask {
  private panel: CodePanel | null = null;
  private statement = "";
  private plan: string[] = [];
  private lastGood = "";
  private readonly stream = new TaskStream();

  constructor(private readonly options: CodeTaskOptions) {}

  get open(): boolean {
    return this.panel !== null;
  }

  /** Solves the question of an answer, with the answer's lines as the plan. */
  start(episode: number, statement: string, answer: string): void {
    if (this.panel?.episode === episode) return;
    this.statement = statement.trim();
    this.plan = planOf(answer);
    this.lastGood = "";
    this.solve(episode, false);
  }

  /** A statement that may clarify the open task, held back from becoming a hint of its own. */
  holdsBack(text: string): boolean {
    return this.open && mayClarifyCode(text);
  }

  /** Takes a clarification of the open task: the solution is asked again with it. */
  clarify(text: string): boolean {
    if (!this.panel || !isCodeClarification(text)) return false;
    this.statement += `\n${CLARIFICATION}${text.trim()}`;
    this.solve(this.panel.episode, true);
    return true;
  }

  close(): void {
    this.stream.abort();
    this.set(null);
  }

  private solve(episode: number, refined: boolean): void {
    const question = withPlan(this.statement, this.plan);
    this.set({ episode, question, text: this.lastGood, status: "loading", refined });
    this.stream.run(this.options.solve(question), {
      onText: (text) => this.update({ text, status: "streaming" }),
      onDone: (text) => {
        // An empty solution keeps the last good one, shown as failed.
        if (!text.trim()) return this.update({ text: this.lastGood, status: "failed" });
        this.lastGood = text;
        this.update({ text, status: "done" });
      },
      onFail: () => this.update({ text: this.lastGood, status: "failed" }),
    });
  }

  private update(change: Partial<CodePanel>): void {
    if (this.panel) this.set({ ...this.panel, ...change });
  }

  private set(panel: CodePanel | null): void {
    this.panel = panel;
    this.options.onChange(panel);
  }
}
