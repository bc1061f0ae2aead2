import type { Diagram } from "..";

/** A generated diagram of `nodeCount` services and `edgeCount` distinct edges, every node reached. */
export function bigDiagram(nodeCount: number, edgeCount: number): Diagram {
  const nodes = Array.from({ length: nodeCount }, (_, i) => ({
    id: `n${i}`,
    label: `Service ${i}`,
    kind: "service" as const,
  }));
  const pairs = new Map<string, { from: string; to: string; label?: string }>();
  for (let step = 1; pairs.size < edgeCount; step++) {
    for (let i = 0; i < nodeCount && pairs.size < edgeCount; i++) {
      const from = `n${i}`;
      const to = `n${(i + step) % nodeCount}`;
      pairs.set(`${from}->${to}`, { from, to, ...(i % 3 === 0 && { label: `call ${i}` }) });
    }
  }
  return { title: "Big", say: ["Many services."], nodes, edges: [...pairs.values()], notes: [] };
}
