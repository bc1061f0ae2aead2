import { describe, expect, it } from "vitest";
import { type DesignAnswer, type Diagram, diagramChanges, parseDesignAnswer } from "..";
import { drawnPart, MAX_DRAWN_EDGES, MAX_DRAWN_NODES } from "../diagram";
import { bigDiagram } from "./bigDiagram";

// The shape the local responder answers with.
const LOCAL: Diagram = {
  title: "URL shortener",
  say: [
    "Clients call one API gateway, which routes to a stateless service.",
    "The service keeps hot data in a cache and the rest in a database.",
  ],
  nodes: [
    { id: "client", label: "Client", kind: "client" },
    { id: "gateway", label: "API gateway", kind: "gateway" },
    { id: "service", label: "Service", kind: "service" },
    { id: "cache", label: "Cache", kind: "cache" },
    { id: "db", label: "Database", kind: "db" },
  ],
  edges: [
    { from: "client", to: "gateway", label: "HTTPS" },
    { from: "gateway", to: "service" },
    { from: "service", to: "cache", label: "reads" },
    { from: "service", to: "db", label: "writes" },
  ],
  notes: ["Answer from the local responder."],
};

const json = (diagram: object) => JSON.stringify({ diagram });
const shown = (diagram: Diagram): DesignAnswer => ({ kind: "diagram", diagram });
const INVALID: DesignAnswer = { kind: "invalid" };
const twoNodes = LOCAL.nodes.slice(0, 2);

describe("parseDesignAnswer", () => {
  it.each<[string, string, DesignAnswer]>([
    ["the local responder's diagram", json(LOCAL), shown(LOCAL)],
    ["a fenced diagram", "```json\n" + json(LOCAL) + "\n```\n", shown(LOCAL)],
    [
      "a plain answer",
      '{"text": "  Put a queue in front of the writers.  "}',
      { kind: "text", text: "Put a queue in front of the writers." },
    ],
    [
      "text that is not JSON",
      "  Start with the read path.\n\n- cache\n",
      { kind: "text", text: "Start with the read path.\n\n- cache" },
    ],
    ["cut-off JSON", '{"diagram":', INVALID],
    ["a fence around cut-off JSON", '```json\n{"diagram": {"title": "x"\n```', INVALID],
    ["an empty answer", "  \n", INVALID],
    ["an empty plain answer", '{"text": " "}', INVALID],
    ["JSON that is neither", '{"answer": "Use a cache."}', INVALID],
    ["a JSON array", "[1, 2]", INVALID],
    ["one node", json({ ...LOCAL, nodes: LOCAL.nodes.slice(0, 1), edges: [] }), INVALID],
    [
      "duplicate ids",
      json({ ...LOCAL, nodes: [...LOCAL.nodes, { id: " cache ", label: "Redis", kind: "cache" }] }),
      INVALID,
    ],
    [
      "a node without an id",
      json({ ...LOCAL, nodes: [...LOCAL.nodes, { label: "Search", kind: "service" }] }),
      INVALID,
    ],
    ["no line to say", json({ ...LOCAL, say: [" ", 3] }), INVALID],
    ["a title that is not text", json({ ...LOCAL, title: 7 }), INVALID],
    [
      "an edge to an unknown node, dropped",
      json({ ...LOCAL, edges: [...LOCAL.edges, { from: "service", to: "search" }] }),
      shown(LOCAL),
    ],
    [
      "an edge to an unknown node as the only edge",
      json({ ...LOCAL, edges: [{ from: "client", to: "search" }] }),
      INVALID,
    ],
    ["a self-loop, dropped", json({ ...LOCAL, edges: [...LOCAL.edges, { from: "db", to: " db " }] }), shown(LOCAL)],
    [
      "a self-loop as the only edge",
      json({ ...LOCAL, nodes: twoNodes, edges: [{ from: "client", to: "client" }] }),
      INVALID,
    ],
    ["no edges at all", json({ ...LOCAL, edges: undefined }), INVALID],
    [
      "an unknown kind, a missing label and untrimmed text",
      json({
        title: "  Feed ",
        say: [" Fan out on write. ", ""],
        nodes: [
          { id: " api ", label: "  ", kind: "lambda", note: " stateless " },
          { id: "store", label: "Posts", kind: "db", note: 5 },
        ],
        edges: [{ from: "api ", to: "store", label: " " }, { from: "api", to: "store", label: "again" }, "store->api"],
        notes: ["  Hot keys move to a cache. ", 42, null],
        ask: "  Peak writes per second? ",
      }),
      shown({
        title: "Feed",
        say: ["Fan out on write."],
        nodes: [
          { id: "api", label: "api", kind: "service", note: "stateless" },
          { id: "store", label: "Posts", kind: "db" },
        ],
        edges: [{ from: "api", to: "store" }],
        notes: ["Hot keys move to a cache."],
        ask: "Peak writes per second?",
      }),
    ],
    [
      "no title and no notes",
      json({ ...LOCAL, title: undefined, notes: undefined }),
      shown({ ...LOCAL, title: "", notes: [] }),
    ],
  ])("%s", (_, raw, expected) => {
    expect(parseDesignAnswer(raw)).toEqual(expected);
  });
});

describe("diagramChanges", () => {
  const withNode = (id: string, change: Partial<Diagram["nodes"][number]>): Diagram => ({
    ...LOCAL,
    nodes: LOCAL.nodes.map((node) => (node.id === id ? { ...node, ...change } : node)),
  });

  it.each<[string, Diagram | null, Diagram, string[], string[]]>([
    ["nothing for the same diagram", LOCAL, structuredClone(LOCAL), [], []],
    ["nothing for a first diagram", null, LOCAL, [], []],
    [
      "a new node and its new edge",
      LOCAL,
      {
        ...LOCAL,
        nodes: [...LOCAL.nodes, { id: "queue", label: "Queue", kind: "queue" }],
        edges: [...LOCAL.edges, { from: "service", to: "queue" }],
      },
      ["queue"],
      ["service->queue"],
    ],
    ["a relabelled node", LOCAL, withNode("cache", { label: "Redis" }), ["cache"], []],
    ["a node of another kind", LOCAL, withNode("db", { kind: "storage" }), ["db"], []],
    ["a node with a new note", LOCAL, withNode("service", { note: "stateless" }), ["service"], []],
    [
      "a reversed edge, but not a relabelled one or what was removed",
      LOCAL,
      {
        ...LOCAL,
        nodes: LOCAL.nodes.filter((node) => node.id !== "cache"),
        edges: [
          { from: "client", to: "gateway", label: "TLS" },
          { from: "service", to: "gateway" },
          { from: "service", to: "db", label: "writes" },
        ],
      },
      [],
      ["service->gateway"],
    ],
  ])("marks %s", (_, previous, next, nodes, edges) => {
    const changes = diagramChanges(previous, next);
    expect([...changes.nodes]).toEqual(nodes);
    expect([...changes.edges]).toEqual(edges);
  });
});

describe("drawnPart", () => {
  it("draws a diagram within the limits whole", () => {
    expect(drawnPart(LOCAL)).toEqual({ drawn: LOCAL, leftOut: [] });
  });

  it("draws the first nodes of a large diagram and the first edges between them, and lists the rest as text", () => {
    const diagram = bigDiagram(300, 900);
    const { drawn, leftOut } = drawnPart(diagram);
    expect(drawn.nodes).toEqual(diagram.nodes.slice(0, MAX_DRAWN_NODES));
    const drawnIds = new Set(drawn.nodes.map((node) => node.id));
    const between = diagram.edges.filter((edge) => drawnIds.has(edge.from) && drawnIds.has(edge.to));
    expect(drawn.edges).toEqual(between.slice(0, MAX_DRAWN_EDGES));
    expect(drawn.say).toEqual(diagram.say);

    expect(leftOut).toHaveLength(diagram.nodes.length - MAX_DRAWN_NODES + diagram.edges.length - drawn.edges.length);
    expect(leftOut[0]).toBe(`Service ${MAX_DRAWN_NODES}`);
    expect(leftOut).toContain("Service 299 → Service 0");
    expect(leftOut).toContain("Service 42 → Service 43: call 42");
  });

  it("lists the edges past the limit when the nodes are within it", () => {
    const { drawn, leftOut } = drawnPart(bigDiagram(MAX_DRAWN_NODES, MAX_DRAWN_EDGES + 5));
    expect(drawn.nodes).toHaveLength(MAX_DRAWN_NODES);
    expect(drawn.edges).toHaveLength(MAX_DRAWN_EDGES);
    expect(leftOut).toHaveLength(5);
  });
});
