import { useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { type Diagram, drawnPart } from "./diagram";
import {
  CYLINDER_RY,
  type DiagramLayout,
  FONT_SIZE,
  MARKED_KINDS,
  MIN_SCALE,
  QUEUE_OFFSET,
  type EdgeLabelBox,
  type PlacedEdge,
  type PlacedNode,
  type TextLine,
} from "./layout";
import { placeDiagram } from "./placement";
import "./diagram.css";

export type DiagramViewProps = {
  diagram: Diagram;
  changedNodes?: ReadonlySet<string>;
  changedEdges?: ReadonlySet<string>;
};

const changedMark = (changed: boolean | undefined) => (changed ? "true" : undefined);

function Lines({ lines, width }: { lines: TextLine[]; width: number }) {
  return lines.map((line, index) => (
    <text
      key={index}
      x={width / 2}
      y={line.y}
      textAnchor="middle"
      dominantBaseline="central"
      fontSize={FONT_SIZE[line.role]}
      className={`diagram-text-${line.role}`}
    >
      {line.text}
    </text>
  ));
}

/** The outline tells the kind at a glance: pill, hexagon, cylinder, stack, or a box with a corner mark. */
function NodeShape({ node }: { node: PlacedNode }) {
  const { width: w, height: h } = node;
  switch (node.kind) {
    case "client":
      return <rect className="diagram-shape" width={w} height={h} rx={Math.min(h / 2, 16)} />;
    case "gateway": {
      const tip = Math.min(12, h / 2);
      return (
        <polygon
          className="diagram-shape"
          points={`${tip},0 ${w - tip},0 ${w},${h / 2} ${w - tip},${h} ${tip},${h} 0,${h / 2}`}
        />
      );
    }
    case "db":
    case "storage": {
      const rx = w / 2;
      const ry = CYLINDER_RY;
      return (
        <>
          <path
            className="diagram-shape"
            d={`M0,${ry} V${h - ry} A${rx},${ry} 0 0 0 ${w},${h - ry} V${ry} A${rx},${ry} 0 0 0 0,${ry} Z`}
          />
          <ellipse className="diagram-shape" cx={rx} cy={ry} rx={rx} ry={ry} />
          {node.kind === "db" && (
            <path className="diagram-shape-line" d={`M0,${ry + 4} A${rx},${ry} 0 0 0 ${w},${ry + 4}`} />
          )}
        </>
      );
    }
    case "queue": {
      const o = QUEUE_OFFSET;
      return (
        <>
          <rect className="diagram-shape diagram-shape-behind" x={2 * o} width={w - 4 * o} height={h - 2 * o} rx={6} />
          <rect
            className="diagram-shape diagram-shape-behind"
            x={o}
            y={o}
            width={w - 2 * o}
            height={h - 2 * o}
            rx={6}
          />
          <rect className="diagram-shape" y={2 * o} width={w} height={h - 2 * o} rx={6} />
        </>
      );
    }
    default:
      return <rect className="diagram-shape" width={w} height={h} rx={8} />;
  }
}

/** A gear for a worker, a lightning bolt for a cache. */
function KindMark({ node }: { node: PlacedNode }) {
  if (!MARKED_KINDS.has(node.kind)) return null;
  return (
    <g className="diagram-mark" transform={`translate(${node.width - 16},5)`}>
      {node.kind === "worker" ? (
        <>
          <circle className="diagram-mark-teeth" cx={5.5} cy={5.5} r={4.2} />
          <circle className="diagram-mark-ring" cx={5.5} cy={5.5} r={2.4} />
        </>
      ) : (
        <polygon className="diagram-mark-bolt" points="6.5,0 1,6.5 5,6.5 4,11 10,4 6,4" />
      )}
    </g>
  );
}

function Node({ node, changed }: { node: PlacedNode; changed?: boolean }) {
  return (
    <g
      className="diagram-node"
      data-testid="diagram-node"
      data-node-id={node.id}
      data-kind={node.kind}
      data-changed={changedMark(changed)}
      transform={`translate(${node.x},${node.y})`}
    >
      <NodeShape node={node} />
      <KindMark node={node} />
      <Lines lines={node.lines} width={node.width} />
    </g>
  );
}

function EdgeLabel({ box }: { box: EdgeLabelBox }) {
  return (
    <g transform={`translate(${box.x},${box.y})`}>
      <rect className="diagram-edge-label-back" width={box.width} height={box.height} rx={4} />
      <Lines lines={box.lines} width={box.width} />
    </g>
  );
}

function Edge({ edge, changed, arrowId }: { edge: PlacedEdge; changed?: boolean; arrowId: string }) {
  return (
    <g className="diagram-edge" data-testid="diagram-edge" data-edge={edge.key} data-changed={changedMark(changed)}>
      <path className="diagram-edge-line" d={edge.path} markerEnd={`url(#${arrowId}${changed ? "-changed" : ""})`} />
      {edge.labelBox && <EdgeLabel box={edge.labelBox} />}
    </g>
  );
}

function Arrowhead({ id, className }: { id: string; className: string }) {
  return (
    <marker
      id={id}
      viewBox="0 0 10 10"
      refX={9}
      refY={5}
      markerWidth={8}
      markerHeight={8}
      markerUnits="userSpaceOnUse"
      orient="auto"
    >
      <path className={className} d="M0,1 L10,5 L0,9 Z" />
    </marker>
  );
}

/** The layout of `diagram` once it is ready; until then the last one, so that a refinement does not blink. */
function usePlaced(diagram: Diagram): { diagram: Diagram; layout: DiagramLayout } | null {
  const [placed, setPlaced] = useState<{ diagram: Diagram; layout: DiagramLayout } | null>(null);
  useEffect(() => placeDiagram(diagram, (layout) => setPlaced({ diagram, layout })), [diagram]);
  return placed;
}

/** A system-design diagram with the lines to say, the notes and the question to ask back. */
export function DiagramView({ diagram, changedNodes, changedEdges }: DiagramViewProps) {
  const { t } = useTranslation();
  // Markers are found by id in the whole document, so each drawing names its own.
  const arrowId = `diagram-arrow${useId().replace(/[^\w-]/g, "")}`;
  const { drawn, leftOut } = useMemo(() => drawnPart(diagram), [diagram]);
  const placed = usePlaced(drawn);

  return (
    <div className="diagram" data-testid="diagram" aria-busy={placed?.diagram !== drawn}>
      {diagram.title && <p className="diagram-title">{diagram.title}</p>}
      {placed && (
        <div className="diagram-canvas">
          <svg
            role="img"
            aria-label={t("overlay.hint.design.aria")}
            viewBox={`0 0 ${placed.layout.width} ${placed.layout.height}`}
            width="100%"
            // Never larger than drawn, and never so small that the text falls under 11 px: a wide one scrolls.
            style={{ maxWidth: placed.layout.width, minWidth: Math.ceil(placed.layout.width * MIN_SCALE) }}
          >
            <defs>
              <Arrowhead id={arrowId} className="diagram-arrow" />
              <Arrowhead id={`${arrowId}-changed`} className="diagram-arrow diagram-arrow-changed" />
            </defs>
            {placed.layout.edges.map((edge) => (
              <Edge key={edge.key} edge={edge} changed={changedEdges?.has(edge.key)} arrowId={arrowId} />
            ))}
            {placed.layout.nodes.map((node) => (
              <Node key={node.id} node={node} changed={changedNodes?.has(node.id)} />
            ))}
          </svg>
        </div>
      )}
      {leftOut.length > 0 && (
        <details className="diagram-left-out" data-testid="diagram-left-out">
          <summary>
            {t("overlay.hint.design.asText")} +{leftOut.length}
          </summary>
          <p>{leftOut.join("\n")}</p>
        </details>
      )}
      <ul className="diagram-say" data-testid="diagram-say">
        {diagram.say.map((line, index) => (
          <li key={index}>{line}</li>
        ))}
      </ul>
      {diagram.notes.length > 0 && (
        <ul className="diagram-notes" data-testid="diagram-notes">
          {diagram.notes.map((note, index) => (
            <li key={index}>{note}</li>
          ))}
        </ul>
      )}
      {diagram.ask && (
        <p className="diagram-ask" data-testid="diagram-ask">
          <span className="diagram-ask-label">{t("overlay.hint.design.ask")}</span> {diagram.ask}
        </p>
      )}
    </div>
  );
}
