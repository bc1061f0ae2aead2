// A system-design answer: the service answers a "design" request with JSON, either a plain
// answer or a diagram. Whatever a model writes, the result is checked here before anything draws it.

export const NODE_KINDS = [
  "client",
  "gateway",
  "service",
  "worker",
  "queue",
  "cache",
  "db",
  "storage",
  "external",
] as const;
export type DiagramNodeKind = (typeof NODE_KINDS)[number];
export type DiagramNode = { id: string; label: string; kind: DiagramNodeKind; note?: string };
export type DiagramEdge = { from: string; to: string; label?: string };
export type Diagram = {
  title: string;
  say: string[];
  nodes: DiagramNode[];
  edges: DiagramEdge[];
  notes: string[];
  ask?: string;
};
export type DesignAnswer = { kind: "text"; text: string } | { kind: "diagram"; diagram: Diagram } | { kind: "invalid" };

type JsonObject = Record<string, unknown>;

const FENCE = /^```[\w-]*\s*([\s\S]*?)```$/;

const isObject = (value: unknown): value is JsonObject =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A trimmed non-empty string, or undefined for anything else. */
function text(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  return value.trim() || undefined;
}

function textLines(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map(text).filter((line): line is string => line !== undefined);
}

/** How an edge is named among the changes and in the drawing. */
export const edgeKey = (edge: Pick<DiagramEdge, "from" | "to">): string => `${edge.from}->${edge.to}`;

function parseKind(value: unknown): DiagramNodeKind {
  const kind = text(value);
  return NODE_KINDS.find((known) => known === kind) ?? "service";
}

function parseNodes(value: unknown): DiagramNode[] | null {
  if (!Array.isArray(value) || value.length < 2) return null;
  const nodes: DiagramNode[] = [];
  for (const entry of value) {
    const id = isObject(entry) ? text(entry.id) : undefined;
    if (!isObject(entry) || id === undefined || nodes.some((node) => node.id === id)) return null;
    const note = text(entry.note);
    nodes.push({
      id,
      label: text(entry.label) ?? id,
      kind: parseKind(entry.kind),
      ...(note !== undefined && { note }),
    });
  }
  return nodes;
}

/** The edges that join two different known nodes; a second edge between the same pair adds nothing to draw. */
function parseEdges(value: unknown, nodes: DiagramNode[]): DiagramEdge[] {
  if (!Array.isArray(value)) return [];
  const known = new Set(nodes.map((node) => node.id));
  const edges = new Map<string, DiagramEdge>();
  for (const entry of value) {
    if (!isObject(entry)) continue;
    const from = text(entry.from);
    const to = text(entry.to);
    if (from === undefined || to === undefined || from === to || !known.has(from) || !known.has(to)) continue;
    const label = text(entry.label);
    const edge = { from, to, ...(label !== undefined && { label }) };
    if (!edges.has(edgeKey(edge))) edges.set(edgeKey(edge), edge);
  }
  return [...edges.values()];
}

function parseDiagram(value: unknown): Diagram | null {
  if (!isObject(value)) return null;
  if (value.title !== undefined && typeof value.title !== "string") return null;
  const say = textLines(value.say);
  const nodes = parseNodes(value.nodes);
  if (say.length === 0 || nodes === null) return null;
  const edges = parseEdges(value.edges, nodes);
  if (edges.length === 0) return null;
  const ask = text(value.ask);
  return {
    title: text(value.title) ?? "",
    say,
    nodes,
    edges,
    notes: textLines(value.notes),
    ...(ask !== undefined && { ask }),
  };
}

function parseJson(source: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(source) };
  } catch {
    return { ok: false };
  }
}

/** The answer to a "design" request. */
export function parseDesignAnswer(raw: string): DesignAnswer {
  const trimmed = raw.trim();
  const body = FENCE.exec(trimmed)?.[1].trim() ?? trimmed;
  if (body === "") return { kind: "invalid" };
  // Only text that opens like an object or array was meant as JSON; a broken one is a failed answer, not prose.
  if (!/^[[{]/.test(body)) return { kind: "text", text: trimmed };
  const parsed = parseJson(body);
  if (!parsed.ok || !isObject(parsed.value)) return { kind: "invalid" };
  const diagram = parseDiagram(parsed.value.diagram);
  if (diagram) return { kind: "diagram", diagram };
  const answer = text(parsed.value.text);
  if (answer !== undefined) return { kind: "text", text: answer };
  return { kind: "invalid" };
}

/**
 * What a refined diagram changed: nodes that are new or have another label, kind or note; edges that are
 * new (key `${from}->${to}`). A first diagram refines nothing, so nothing in it is marked.
 */
export function diagramChanges(
  previous: Diagram | null,
  next: Diagram,
): { nodes: ReadonlySet<string>; edges: ReadonlySet<string> } {
  if (previous === null) return { nodes: new Set(), edges: new Set() };
  const before = new Map(previous.nodes.map((node) => [node.id, node]));
  const nodes = next.nodes
    .filter((node) => {
      const old = before.get(node.id);
      return !old || old.label !== node.label || old.kind !== node.kind || old.note !== node.note;
    })
    .map((node) => node.id);
  const oldEdges = new Set(previous.edges.map(edgeKey));
  const edges = next.edges.map(edgeKey).filter((key) => !oldEdges.has(key));
  return { nodes: new Set(nodes), edges: new Set(edges) };
}

// Laying a graph out takes far longer than linearly in its size (200 nodes took seconds, 400 tens of
// seconds), and a panel cannot show more anyway: a diagram is drawn up to these, and the rest listed.
export const MAX_DRAWN_NODES = 40;
export const MAX_DRAWN_EDGES = 80;

/**
 * The part of a diagram that is drawn: its first nodes, and the first edges between them; the rest
 * as lines of text ("label", "from → to: label").
 */
export function drawnPart(diagram: Diagram): { drawn: Diagram; leftOut: string[] } {
  if (diagram.nodes.length <= MAX_DRAWN_NODES && diagram.edges.length <= MAX_DRAWN_EDGES)
    return { drawn: diagram, leftOut: [] };
  const nodes = diagram.nodes.slice(0, MAX_DRAWN_NODES);
  const drawnIds = new Set(nodes.map((node) => node.id));
  const edges = diagram.edges
    .filter((edge) => drawnIds.has(edge.from) && drawnIds.has(edge.to))
    .slice(0, MAX_DRAWN_EDGES);
  const drawnEdges = new Set(edges);
  const labels = new Map(diagram.nodes.map((node) => [node.id, node.label]));
  const leftOut = [
    ...diagram.nodes.slice(MAX_DRAWN_NODES).map((node) => node.label),
    ...diagram.edges
      .filter((edge) => !drawnEdges.has(edge))
      .map((edge) => `${labels.get(edge.from)} → ${labels.get(edge.to)}${edge.label ? `: ${edge.label}` : ""}`),
  ];
  return { drawn: { ...diagram, nodes, edges }, leftOut };
}
