// Places diagrams in a worker, so the page stays responsive while dagre runs; where the engine
// cannot start one, on the page.
import type { Diagram } from "./diagram";
import { type DiagramLayout, layoutDiagram } from "./layout";

type Job = { diagram: Diagram; done: (layout: DiagramLayout) => void };

// Not started yet: undefined; none to be had: null.
let worker: Worker | null | undefined;
const waiting = new Map<number, Job>();
let lastId = 0;

function startWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  const started = new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module" });
  started.onmessage = ({ data }: MessageEvent<{ id: number; layout: DiagramLayout }>) => {
    const job = waiting.get(data.id);
    waiting.delete(data.id);
    job?.done(data.layout);
  };
  started.onerror = () => {
    started.terminate();
    worker = null;
    const jobs = [...waiting.values()];
    waiting.clear();
    for (const job of jobs) job.done(layoutDiagram(job.diagram));
  };
  return started;
}

/** Lays `diagram` out and hands the result to `done`, unless the returned cancel is called first. */
export function placeDiagram(diagram: Diagram, done: (layout: DiagramLayout) => void): () => void {
  if (worker === undefined) worker = startWorker();
  if (worker === null) {
    done(layoutDiagram(diagram));
    return () => {};
  }
  const id = ++lastId;
  waiting.set(id, { diagram, done });
  worker.postMessage({ id, diagram });
  return () => waiting.delete(id);
}
