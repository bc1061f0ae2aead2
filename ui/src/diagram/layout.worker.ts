// Lays diagrams out away from the page, so that a large one never stalls it.
import type { Diagram } from "./diagram";
import { layoutDiagram } from "./layout";

self.onmessage = ({ data }: MessageEvent<{ id: number; diagram: Diagram }>) => {
  self.postMessage({ id: data.id, layout: layoutDiagram(data.diagram) });
};
