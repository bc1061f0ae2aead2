import { describe, expect, it } from "vitest";
import { ShotTray } from "../shotTray";
import { STITCH_GAP, stitchLayout } from "../stitch";

describe("laying frames out for stitching", () => {
  it.each([
    [
      "a 4,000 and a 1,000 px wide frame",
      [
        { width: 4000, height: 2000 },
        { width: 1000, height: 300 },
      ],
      1600,
      [
        { top: 0, width: 1600, height: 800 },
        { top: 800 + STITCH_GAP, width: 1000, height: 300 },
      ],
    ],
    [
      "narrow frames keep their size",
      [
        { width: 500, height: 100 },
        { width: 300, height: 50 },
      ],
      1600,
      [
        { top: 0, width: 500, height: 100 },
        { top: 100 + STITCH_GAP, width: 300, height: 50 },
      ],
    ],
    ["a lower cap", [{ width: 1600, height: 1000 }], 900, [{ top: 0, width: 900, height: 563 }]],
    ["a sliver stays one pixel high", [{ width: 10_000, height: 2 }], 900, [{ top: 0, width: 900, height: 1 }]],
  ])("%s", (_, sizes, cap, frames) => {
    const layout = stitchLayout(sizes, cap);
    expect(layout.frames).toEqual(frames);
    expect(layout.width).toBe(Math.min(cap, Math.max(...sizes.map((size) => size.width))));
    expect(layout.height).toBe(frames.at(-1)!.top + frames.at(-1)!.height);
  });
});

describe("the frame tray", () => {
  it("holds two frames, hands them over once and takes them back after a failed stitch", () => {
    const tray = new ShotTray();
    expect([tray.add("a"), tray.add("b"), tray.add("c")]).toEqual([true, true, false]);
    tray.remove(0);
    expect(tray.held).toEqual(["b"]);
    tray.add("c");
    const taken = tray.take();
    expect([taken, tray.held]).toEqual([["b", "c"], []]);
    tray.restore(taken);
    expect(tray.held).toEqual(["b", "c"]);
  });
});
