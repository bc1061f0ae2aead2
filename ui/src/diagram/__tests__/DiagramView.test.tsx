import { cleanup, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { createI18n } from "../../i18n";
import { type Diagram, DiagramView, type DiagramViewProps } from "..";
import { MAX_DRAWN_EDGES, MAX_DRAWN_NODES } from "../diagram";
import { bigDiagram } from "./bigDiagram";

afterEach(cleanup);

const DIAGRAM: Diagram = {
  title: "URL shortener",
  say: ["Clients call one gateway.", "Hot links sit in a cache."],
  nodes: [
    { id: "client", label: "Client", kind: "client" },
    { id: "gateway", label: "API gateway", kind: "gateway" },
    { id: "service", label: "Shortener service with a very long name", kind: "service", note: "stateless" },
    { id: "cache", label: "Cache", kind: "cache" },
    { id: "db", label: "Database", kind: "db" },
    { id: "queue", label: "Clicks", kind: "queue" },
    { id: "worker", label: "Counter", kind: "worker" },
    { id: "s3", label: "Exports", kind: "storage" },
    { id: "geo", label: "Geo IP", kind: "external" },
  ],
  edges: [
    { from: "client", to: "gateway", label: "HTTPS" },
    { from: "gateway", to: "service" },
    { from: "service", to: "cache", label: "reads" },
    { from: "service", to: "db", label: "writes" },
    { from: "service", to: "queue" },
    { from: "queue", to: "worker" },
    { from: "worker", to: "s3" },
    { from: "worker", to: "geo" },
  ],
  notes: ["Keys are 7 characters of base62."],
  ask: "How many redirects per second at peak?",
};

function show(props: Partial<DiagramViewProps> = {}) {
  return render(
    <I18nextProvider i18n={createI18n("en")}>
      <DiagramView diagram={DIAGRAM} {...props} />
    </I18nextProvider>,
  );
}

const marked = (testId: string, attribute: string) =>
  screen
    .getAllByTestId(testId)
    .filter((element) => element.dataset.changed === "true")
    .map((element) => element.getAttribute(attribute));

describe("DiagramView", () => {
  it("draws every node and edge, then the lines to say, the notes and the question to ask", () => {
    show();
    const drawing = screen.getByRole("img", { name: "System diagram" });
    expect(drawing.getAttribute("viewBox")).toMatch(/^0 0 \d+ \d+$/);

    const nodes = screen.getAllByTestId("diagram-node");
    expect(nodes.map((node) => node.dataset.nodeId)).toEqual(DIAGRAM.nodes.map((node) => node.id));
    const service = nodes.find((node) => node.dataset.nodeId === "service")!;
    expect(service.textContent).toContain("stateless");
    expect(service.querySelectorAll(".diagram-text-label").length).toBeGreaterThan(1);

    const edges = screen.getAllByTestId("diagram-edge");
    expect(edges.map((edge) => edge.dataset.edge)).toEqual(DIAGRAM.edges.map((edge) => `${edge.from}->${edge.to}`));
    expect(edges.map((edge) => edge.textContent)).toEqual(DIAGRAM.edges.map((edge) => edge.label ?? ""));

    expect([...screen.getByTestId("diagram-say").querySelectorAll("li")].map((item) => item.textContent)).toEqual(
      DIAGRAM.say,
    );
    expect(screen.getByTestId("diagram-notes").textContent).toBe(DIAGRAM.notes[0]);
    expect(screen.getByTestId("diagram-ask").textContent).toBe(
      "Ask the other side How many redirects per second at peak?",
    );
    expect(marked("diagram-node", "data-node-id")).toEqual([]);
    expect(marked("diagram-edge", "data-edge")).toEqual([]);
  });

  it("marks what a refinement changed, its arrowheads included", () => {
    const { container } = show({
      changedNodes: new Set(["queue", "worker"]),
      changedEdges: new Set(["service->queue", "queue->worker"]),
    });
    expect(marked("diagram-node", "data-node-id")).toEqual(["queue", "worker"]);
    expect(marked("diagram-edge", "data-edge")).toEqual(["service->queue", "queue->worker"]);

    const arrowhead = (edge: HTMLElement) => {
      const id = /^url\(#(.+)\)$/.exec(edge.querySelector("path")?.getAttribute("marker-end") ?? "")?.[1];
      return container.querySelector(`marker[id="${id}"] path`)?.getAttribute("class");
    };
    const arrowheads = new Map(
      screen.getAllByTestId("diagram-edge").map((edge) => [edge.dataset.edge, arrowhead(edge)]),
    );
    expect(arrowheads.get("client->gateway")).toBe("diagram-arrow");
    expect(arrowheads.get("queue->worker")).toBe("diagram-arrow diagram-arrow-changed");
  });

  it("draws a large diagram up to the limits and offers the rest as text", () => {
    const diagram = bigDiagram(200, 400);
    show({ diagram });
    expect(screen.getAllByTestId("diagram-node")).toHaveLength(MAX_DRAWN_NODES);
    expect(screen.getAllByTestId("diagram-edge").length).toBeLessThanOrEqual(MAX_DRAWN_EDGES);
    const rest = screen.getByTestId("diagram-left-out");
    const lines = rest.querySelector("p")!.textContent!.split("\n");
    expect(rest.querySelector("summary")?.textContent).toBe(`Show as text +${lines.length}`);
    expect(lines).toContain("Service 199");
    expect(screen.getByTestId("diagram").getAttribute("aria-busy")).toBe("false");
  });

  it("offers nothing as text when the whole diagram is drawn", () => {
    show();
    expect(screen.queryByTestId("diagram-left-out")).toBeNull();
  });

  it("leaves out the notes and the question when there are none", () => {
    show({ diagram: { ...DIAGRAM, notes: [], ask: undefined } });
    expect(screen.queryByTestId("diagram-notes")).toBeNull();
    expect(screen.queryByTestId("diagram-ask")).toBeNull();
  });
});
