import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Diagram } from "..";
import type { DiagramLayout } from "../layout";

const page = vi.hoisted(() => ({ layouts: 0 }));
vi.mock("../layout", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../layout")>();
  return {
    ...actual,
    layoutDiagram: (diagram: Diagram) => {
      page.layouts++;
      return actual.layoutDiagram(diagram);
    },
  };
});

class FakeWorker {
  static started: FakeWorker[] = [];
  readonly posted: { id: number; diagram: Diagram }[] = [];
  terminated = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: URL) {
    FakeWorker.started.push(this);
  }
  postMessage(message: { id: number; diagram: Diagram }) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  answer(index: number, layout: DiagramLayout) {
    this.onmessage?.({ data: { id: this.posted[index].id, layout } });
  }
}

const diagram = (name: string): Diagram => ({
  title: name,
  say: ["x"],
  nodes: [
    { id: "a", label: name, kind: "service" },
    { id: "b", label: "B", kind: "db" },
  ],
  edges: [{ from: "a", to: "b" }],
  notes: [],
});
const layout = (width: number): DiagramLayout => ({ width, height: 10, nodes: [], edges: [] });

// The worker is started once per page, so every test starts from a fresh module.
async function freshPlacement() {
  vi.resetModules();
  return (await import("../placement")).placeDiagram;
}

beforeEach(() => {
  page.layouts = 0;
  FakeWorker.started = [];
});
afterEach(() => vi.unstubAllGlobals());

describe("placeDiagram", () => {
  it("lays diagrams out in one worker, handing each its own answer and none to a cancelled one", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const placeDiagram = await freshPlacement();
    const done = { first: vi.fn(), second: vi.fn() };
    placeDiagram(diagram("first"), done.first);
    const cancel = placeDiagram(diagram("second"), done.second);
    cancel();

    expect(FakeWorker.started).toHaveLength(1);
    const [worker] = FakeWorker.started;
    expect(worker.url.pathname).toMatch(/\/layout\.worker\.ts$/);
    expect(worker.posted.map((message) => message.diagram.title)).toEqual(["first", "second"]);
    expect(done.first).not.toHaveBeenCalled();

    worker.answer(1, layout(2));
    worker.answer(0, layout(1));
    expect(done.first).toHaveBeenCalledExactlyOnceWith(layout(1));
    expect(done.second).not.toHaveBeenCalled();
    expect(page.layouts).toBe(0);
  });

  it("lays out on the page what a failed worker left, and all after it", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const placeDiagram = await freshPlacement();
    const waiting = vi.fn();
    placeDiagram(diagram("waiting"), waiting);
    const [worker] = FakeWorker.started;
    worker.onerror?.();

    expect(worker.terminated).toBe(true);
    expect(waiting).toHaveBeenCalledOnce();
    const later = vi.fn();
    placeDiagram(diagram("later"), later);
    expect(later).toHaveBeenCalledOnce();
    expect(FakeWorker.started).toHaveLength(1);
    expect(page.layouts).toBe(2);
  });

  it("lays out on the page where there are no workers", async () => {
    vi.stubGlobal("Worker", undefined);
    const placeDiagram = await freshPlacement();
    const done = vi.fn();
    placeDiagram(diagram("here"), done);
    expect(done).toHaveBeenCalledOnce();
    expect(done.mock.calls[0][0].nodes.map((node: { id: string }) => node.id)).toEqual(["a", "b"]);
  });
});
