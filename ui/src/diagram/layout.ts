// Places a diagram for a narrow panel: ranks run top to bottom, so a chain of services grows downwards
// and only the nodes of one rank share the width. Text is measured by character count, which is all a
// test environment without a layout engine can do and close enough for short labels.
import { Graph, layout, type EdgeLabel, type GraphLabel, type NodeLabel, type Point } from "@dagrejs/dagre";
import { edgeKey, type Diagram, type DiagramEdge, type DiagramNode, type DiagramNodeKind } from "./diagram";

export const FONT_SIZE = { label: 13, note: 12, edge: 12 } as const;
const LINE_HEIGHT = { label: 16, note: 15, edge: 15 } as const;
/** The smallest text drawn; the view never scales the drawing below what keeps it at 11 px. */
export const MIN_SCALE = 11 / Math.min(...Object.values(FONT_SIZE));

const CHAR_WIDTH = 0.58; // of the font size: an average glyph of a system sans-serif, Latin or Cyrillic
const NODE_TEXT_WIDTH = 112;
const EDGE_TEXT_WIDTH = 96;
const LABEL_LINES = 3;
const NOTE_LINES = 2;
const EDGE_LINES = 2;
const NOTE_GAP = 3;
const EDGE_PADDING = { x: 5, y: 2 };

export const CYLINDER_RY = 5;
export const QUEUE_OFFSET = 3;
/** Kinds with a small mark in the top right corner. */
export const MARKED_KINDS: ReadonlySet<DiagramNodeKind> = new Set(["worker", "cache"]);
const MARK_ROOM = 12;

/** Room a kind's outline needs around the text: pills and hexagons are wider, cylinders and stacks taller. */
function insets(kind: DiagramNodeKind): { x: number; top: number; bottom: number } {
  const plain = { x: 10, top: 8, bottom: 8 };
  if (kind === "client") return { ...plain, x: 16 };
  if (kind === "gateway") return { ...plain, x: 20 };
  if (kind === "db" || kind === "storage") return { ...plain, top: 8 + 2 * CYLINDER_RY, bottom: 6 + CYLINDER_RY };
  if (kind === "queue") return { ...plain, top: 8 + 2 * QUEUE_OFFSET };
  if (MARKED_KINDS.has(kind)) return { ...plain, x: 10 + MARK_ROOM };
  return plain;
}

export type TextRole = keyof typeof FONT_SIZE;
/** One line of text, centred on its box's middle and on y (from the top of its box). */
export type TextLine = { text: string; y: number; role: TextRole };
export type PlacedNode = DiagramNode & { x: number; y: number; width: number; height: number; lines: TextLine[] };
export type EdgeLabelBox = { x: number; y: number; width: number; height: number; lines: TextLine[] };
export type PlacedEdge = DiagramEdge & { key: string; path: string; labelBox?: EdgeLabelBox };
export type DiagramLayout = { width: number; height: number; nodes: PlacedNode[]; edges: PlacedEdge[] };

const charsPerLine = (width: number, fontSize: number) => Math.floor(width / (fontSize * CHAR_WIDTH));
const textWidth = (lines: string[], fontSize: number) =>
  Math.max(0, ...lines.map((line) => [...line].length)) * fontSize * CHAR_WIDTH;

function chunks(word: string, size: number): string[] {
  const glyphs = [...word];
  const parts: string[] = [];
  for (let start = 0; start < glyphs.length; start += size) parts.push(glyphs.slice(start, start + size).join(""));
  return parts;
}

/** Word-wraps text to lines of at most maxChars; what does not fit in maxLines ends the last one with "…". */
export function wrapLines(text: string, maxChars: number, maxLines: number): string[] {
  const words = text
    .split(/\s+/)
    .filter(Boolean)
    .flatMap((word) => chunks(word, maxChars));
  const lines: string[] = [];
  for (const word of words) {
    const last = lines.at(-1);
    const joined = `${last} ${word}`;
    if (last !== undefined && [...joined].length <= maxChars) {
      lines[lines.length - 1] = joined;
    } else {
      lines.push(word);
    }
  }
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  const cut = [...kept[maxLines - 1]].slice(0, maxChars - 1).join("");
  kept[maxLines - 1] = `${cut.trimEnd()}…`;
  return kept;
}

const stack = (texts: string[], top: number, role: TextRole): TextLine[] =>
  texts.map((text, index) => ({ text, y: top + (index + 0.5) * LINE_HEIGHT[role], role }));

function measureNode(node: DiagramNode) {
  const labelLines = wrapLines(node.label, charsPerLine(NODE_TEXT_WIDTH, FONT_SIZE.label), LABEL_LINES);
  const noteLines = node.note ? wrapLines(node.note, charsPerLine(NODE_TEXT_WIDTH, FONT_SIZE.note), NOTE_LINES) : [];
  const inset = insets(node.kind);
  const noteTop = inset.top + labelLines.length * LINE_HEIGHT.label + NOTE_GAP;
  const textBottom = noteLines.length ? noteTop + noteLines.length * LINE_HEIGHT.note : noteTop - NOTE_GAP;
  const width = Math.max(textWidth(labelLines, FONT_SIZE.label), textWidth(noteLines, FONT_SIZE.note)) + 2 * inset.x;
  return {
    width: Math.ceil(Math.max(width, 64)),
    height: Math.ceil(textBottom + inset.bottom),
    lines: [...stack(labelLines, inset.top, "label"), ...stack(noteLines, noteTop, "note")],
  };
}

function edgeLabelSize(label: string | undefined) {
  if (!label) return null;
  const lines = wrapLines(label, charsPerLine(EDGE_TEXT_WIDTH, FONT_SIZE.edge), EDGE_LINES);
  return {
    width: Math.ceil(textWidth(lines, FONT_SIZE.edge) + 2 * EDGE_PADDING.x),
    height: lines.length * LINE_HEIGHT.edge + 2 * EDGE_PADDING.y,
    lines: stack(lines, EDGE_PADDING.y, "edge"),
  };
}

const round = (value: number) => Math.round(value * 10) / 10;

/** A smooth line through dagre's bend points, straight at the end so the arrowhead points along it. */
function curve(points: Point[]): string {
  if (points.length === 0) return "";
  const [first, ...rest] = points;
  const last = rest.pop() ?? first;
  const commands = [`M${round(first.x)},${round(first.y)}`];
  rest.forEach((point, index) => {
    const next = rest[index + 1] ?? last;
    commands.push(
      `Q${round(point.x)},${round(point.y)} ${round((point.x + next.x) / 2)},${round((point.y + next.y) / 2)}`,
    );
  });
  commands.push(`L${round(last.x)},${round(last.y)}`);
  return commands.join(" ");
}

export function layoutDiagram(diagram: Diagram): DiagramLayout {
  const graph = new Graph<GraphLabel, NodeLabel, EdgeLabel>();
  graph.setGraph({ rankdir: "TB", nodesep: 12, ranksep: 28, edgesep: 8, marginx: 3, marginy: 3 });
  const nodes = diagram.nodes.map((node) => ({ ...node, ...measureNode(node) }));
  for (const node of nodes) graph.setNode(node.id, { width: node.width, height: node.height });
  const edges = diagram.edges.map((edge) => ({ ...edge, key: edgeKey(edge), labelSize: edgeLabelSize(edge.label) }));
  for (const { from, to, labelSize } of edges) {
    graph.setEdge(from, to, labelSize ? { width: labelSize.width, height: labelSize.height, labelpos: "c" } : {});
  }
  layout(graph);

  const topLeft = (centre: { x?: number; y?: number }, size: { width: number; height: number }) => ({
    x: round((centre.x ?? 0) - size.width / 2),
    y: round((centre.y ?? 0) - size.height / 2),
  });
  const bounds = graph.graph();
  return {
    width: Math.ceil(bounds.width ?? 0),
    height: Math.ceil(bounds.height ?? 0),
    nodes: nodes.map((node) => ({ ...node, ...topLeft(graph.node(node.id), node) })),
    edges: edges.map(({ labelSize, ...edge }) => {
      const place = graph.edge(edge.from, edge.to);
      const labelBox = labelSize && { ...labelSize, ...topLeft(place, labelSize) };
      return { ...edge, path: curve(place.points ?? []), ...(labelBox && { labelBox }) };
    }),
  };
}
