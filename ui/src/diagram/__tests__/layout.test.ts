import { describe, expect, it } from "vitest";
import type { Diagram } from "..";
import { layoutDiagram, wrapLines } from "../layout";

describe("wrapLines", () => {
  it.each<[string, string, number, number, string[]]>([
    ["keeps a short label whole", "API gateway", 14, 3, ["API gateway"]],
    ["breaks between words", "Notification service worker", 14, 3, ["Notification", "service worker"]],
    ["folds runs of spaces", "  Read   replica \n", 14, 3, ["Read replica"]],
    ["cuts a word longer than a line", "presence-and-typing", 8, 3, ["presence", "-and-typ", "ing"]],
    ["ends the last kept line with an ellipsis", "one two three four five six", 9, 2, ["one two", "three…"]],
    ["cuts a full last line to make room for the ellipsis", "abcdefgh ijklmnop qrstuv", 8, 2, ["abcdefgh", "ijklmno…"]],
    ["counts letters, not code units", "😀😀 😀", 4, 1, ["😀😀 😀"]],
  ])("%s", (_, text, maxChars, maxLines, expected) => {
    expect(wrapLines(text, maxChars, maxLines)).toEqual(expected);
  });
});

describe("layoutDiagram", () => {
  const diagram: Diagram = {
    title: "Chat",
    say: ["Clients hold a socket to the gateway."],
    nodes: [
      { id: "app", label: "Mobile application for customers", kind: "client" },
      { id: "gw", label: "WebSocket gateway", kind: "gateway", note: "sticky sessions by user id" },
      { id: "chat", label: "Messages", kind: "service" },
      { id: "kafka", label: "Kafka", kind: "queue" },
      { id: "push", label: "Push", kind: "worker" },
      { id: "redis", label: "Presence", kind: "cache" },
      { id: "db", label: "Cassandra", kind: "db", note: "partitioned by chat" },
      { id: "s3", label: "Media", kind: "storage" },
      { id: "apns", label: "APNs / FCM", kind: "external" },
    ],
    edges: [
      { from: "app", to: "gw", label: "WebSocket" },
      { from: "gw", to: "chat" },
      { from: "chat", to: "kafka", label: "new messages" },
      { from: "kafka", to: "push" },
      { from: "push", to: "apns" },
      { from: "chat", to: "redis" },
      { from: "chat", to: "db", label: "append" },
      { from: "app", to: "s3", label: "upload by a signed URL" },
      { from: "push", to: "chat", label: "delivered" },
    ],
    notes: [],
  };
  const placed = layoutDiagram(diagram);
  const boxes = [...placed.nodes, ...placed.edges.flatMap((edge) => edge.labelBox ?? [])];

  it("keeps every node and edge label inside the drawing, apart, with its text inside it", () => {
    for (const box of boxes) {
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(placed.width);
      expect(box.y + box.height).toBeLessThanOrEqual(placed.height);
      for (const line of box.lines) {
        expect(line.y).toBeGreaterThan(0);
        expect(line.y).toBeLessThan(box.height);
      }
    }
    const overlap = (a: (typeof boxes)[number], b: (typeof boxes)[number]) =>
      a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    boxes.forEach((box, index) => boxes.slice(index + 1).forEach((other) => expect(overlap(box, other)).toBe(false)));
  });

  it("draws every edge from its source down to its target, a cycle's back edge included", () => {
    const centre = (id: string) => {
      const node = placed.nodes.find((candidate) => candidate.id === id)!;
      return { x: node.x + node.width / 2, y: node.y + node.height / 2, node };
    };
    for (const edge of placed.edges) {
      const points = [...edge.path.matchAll(/-?[\d.]+,-?[\d.]+/g)].map((match) => match[0].split(",").map(Number));
      const [startX, startY] = points[0];
      const [endX, endY] = points.at(-1)!;
      const from = centre(edge.from);
      const to = centre(edge.to);
      expect(Math.hypot(startX - from.x, startY - from.y)).toBeLessThan(Math.hypot(startX - to.x, startY - to.y));
      expect(Math.hypot(endX - to.x, endY - to.y)).toBeLessThan(Math.hypot(endX - from.x, endY - from.y));
    }
  });
});
