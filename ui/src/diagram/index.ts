// System-design diagrams: the design answer checked into a diagram, what a refinement changed, and its drawing.
export {
  type DesignAnswer,
  type Diagram,
  type DiagramEdge,
  type DiagramNode,
  type DiagramNodeKind,
  diagramChanges,
  edgeKey,
  NODE_KINDS,
  parseDesignAnswer,
} from "./diagram";
export { DiagramView, type DiagramViewProps } from "./DiagramView";
