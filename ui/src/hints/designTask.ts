// The design panel: a system-design question drawn as a diagram. A hint that
// names a design offers it; opening asks for the diagram with the hint's plan.
// While it is open, the interviewer's follow-ups about scale or failures
// redraw it (the changes marked), and a new question closes it.
import { type Diagram, diagramChanges, parseDesignAnswer } from "../diagram";
import { planOf, withPlan } from "./panelText";
import { designFollowUp, sharesBeginning } from "./taskRules";
import { type TaskCall, TaskStream } from "./taskStream";

export type DesignPanel = {
  episode: number;
  statement: string;
  status: "loading" | "done" | "failed";
  diagram: Diagram | null;
  /** A plain answer, when the service answered in words. */
  text: string;
  /** Redrawn after a clarification. */
  refined: boolean;
  clarification: string | null;
  changedNodes: ReadonlySet<string>;
  changedEdges: ReadonlySet<string>;
};

export type DesignOffer = { episode: number; statement: string; plan: string[] };

const CURRENT_DIAGRAM = "Текущая схема: ";
const NOTHING_CHANGED: ReadonlySet<string> = new Set();

export type DesignTaskOptions = {
  design(question: string): TaskCall;
  onChange(panel: DesignPanel | null, offer: DesignOffer | null): void;
};

export class DesignTask {
  private offer: DesignOffer | null = null;
  private panel: DesignPanel | null = null;
  private clarifications: string[] = [];
  private lastQuestion = "";
  private readonly stream = new TaskStream();

  constructor(private readonly options: DesignTaskOptions) {}

  /** A confirmed hint named a design: the diagram is offered for it. */
  offerFor(episode: number, statement: string, answer: string): void {
    this.offer = { episode, statement: statement.trim(), plan: planOf(answer) };
    this.publish();
  }

  /** Opens the diagram of the offered design. */
  show(): void {
    const offer = this.offer;
    if (!offer) return;
    this.clarifications = [];
    const question = withPlan(offer.statement, offer.plan);
    this.panel = { ...this.emptyPanel(offer), status: "loading" };
    this.draw(question, false);
  }

  /** Asks for the last diagram again. */
  retry(): void {
    if (this.panel && this.lastQuestion) this.draw(this.lastQuestion, this.panel.refined);
  }

  /** The new part of an interviewer final while the diagram is open. */
  heard(part: string): void {
    const panel = this.panel;
    if (!panel) return;
    if (sharesBeginning(part, panel.statement)) {
      if (part.trim().length > panel.statement.length) this.update({ statement: part.trim() });
      return;
    }
    const followUp = designFollowUp(part);
    if (followUp === "close") return this.close();
    if (followUp !== "clarification") return;
    this.clarifications.push(part.trim());
    const current = panel.diagram && JSON.stringify(sketchOf(panel.diagram));
    const question = [panel.statement, current && `${CURRENT_DIAGRAM}${current}`, this.clarifications.join("\n")]
      .filter(Boolean)
      .join("\n\n");
    this.update({ clarification: part.trim() });
    this.draw(question, true);
  }

  close(): void {
    this.stream.abort();
    this.panel = null;
    this.publish();
  }

  reset(): void {
    this.offer = null;
    this.close();
  }

  private emptyPanel(offer: DesignOffer): DesignPanel {
    return {
      episode: offer.episode,
      statement: offer.statement,
      status: "loading",
      diagram: null,
      text: "",
      refined: false,
      clarification: null,
      changedNodes: NOTHING_CHANGED,
      changedEdges: NOTHING_CHANGED,
    };
  }

  private draw(question: string, refined: boolean): void {
    this.lastQuestion = question;
    this.update({ status: "loading", refined });
    this.stream.run(this.options.design(question), {
      onText: () => undefined, // JSON says nothing until it is complete
      onDone: (raw) => this.drawn(raw, refined),
      onFail: () => this.update({ status: "failed" }),
    });
  }

  private drawn(raw: string, refined: boolean): void {
    const answer = parseDesignAnswer(raw);
    if (answer.kind === "invalid") return this.update({ status: "failed" });
    if (answer.kind === "text") return this.update({ status: "done", text: answer.text });
    const previous = this.panel?.diagram ?? null;
    const changes = refined ? diagramChanges(previous, answer.diagram) : null;
    this.update({
      status: "done",
      diagram: answer.diagram,
      text: "",
      changedNodes: changes?.nodes ?? NOTHING_CHANGED,
      changedEdges: changes?.edges ?? NOTHING_CHANGED,
    });
  }

  private update(change: Partial<DesignPanel>): void {
    if (!this.panel) return;
    this.panel = { ...this.panel, ...change };
    this.publish();
  }

  private publish(): void {
    this.options.onChange(this.panel, this.offer);
  }
}

/** What the service needs of the current diagram to extend it. */
function sketchOf({ title, nodes, edges }: Diagram) {
  return { title, nodes, edges };
}
