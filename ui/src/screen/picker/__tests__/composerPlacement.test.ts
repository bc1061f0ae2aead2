import { describe, expect, it } from "vitest";
import { placeComposer } from "../composerPlacement";

const fullHd = { width: 1920, height: 1080 };
const rect = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe("where the composer goes", () => {
  it.each([
    ["below the region", rect(100, 100, 400, 300), fullHd, 0, rect(100, 410, 540, 104)],
    ["below, touching the bottom margin", rect(100, 100, 400, 856), fullHd, 0, rect(100, 966, 540, 104)],
    ["above when below is 1 px short", rect(100, 200, 400, 757), fullHd, 0, rect(100, 86, 540, 104)],
    ["above a region near the bottom", rect(100, 800, 400, 200), fullHd, 0, rect(100, 686, 540, 104)],
    ["inside the bottom of a tall region", rect(100, 50, 400, 1000), fullHd, 0, rect(100, 936, 540, 104)],
    ["inside the whole screen, off the left edge", rect(0, 0, 1920, 1080), fullHd, 0, rect(10, 966, 540, 104)],
    ["pulled in from the right edge", rect(1700, 100, 200, 200), fullHd, 0, rect(1370, 310, 540, 104)],
    ["kept off the top edge", rect(0, 20, 300, 100), { width: 1920, height: 200 }, 0, rect(10, 10, 540, 104)],
    [
      "on a screen narrower than itself",
      rect(200, 100, 100, 100),
      { width: 500, height: 800 },
      0,
      rect(10, 210, 540, 104),
    ],
    ["taller with held frames", rect(100, 100, 400, 300), fullHd, 1, rect(100, 410, 540, 164)],
    ["above when held frames no longer fit below", rect(100, 700, 400, 250), fullHd, 2, rect(100, 526, 540, 164)],
    ["below the same region without frames", rect(100, 700, 400, 250), fullHd, 0, rect(100, 960, 540, 104)],
  ])("%s", (_, selection, screen, heldFrames, placed) => {
    expect(placeComposer(selection, screen, heldFrames)).toEqual(placed);
  });
});
