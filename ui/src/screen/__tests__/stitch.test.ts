import { describe, expect, it } from "vitest";
import { ShotTray } from "../shotTray";
import {
  encodeWithinLimit,
  MAX_STITCHED_CHARACTERS,
  STITCH_GAP,
  STITCH_TOO_LARGE,
  stitchLayout,
  type StitchLayout,
} from "../stitch";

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

describe("encoding the stitched frames", () => {
  const frames = [
    { width: 2000, height: 1000 },
    { width: 2000, height: 500 },
  ];
  const jpeg = (characters: number) => "data:image/jpeg;base64,".padEnd(characters, "A");

  it.each([
    ["fits at 1,600 px", [1000], [1600]],
    ["too long at 1,600 px, fits at 1,200", [MAX_STITCHED_CHARACTERS + 1, MAX_STITCHED_CHARACTERS], [1600, 1200]],
    ["fits only at 900 px", [MAX_STITCHED_CHARACTERS + 2, MAX_STITCHED_CHARACTERS + 1, 500], [1600, 1200, 900]],
  ])("%s", (_, lengths, widths) => {
    const tried: number[] = [];
    const stitched = encodeWithinLimit(frames, (layout: StitchLayout) => {
      tried.push(layout.width);
      return jpeg(lengths[tried.length - 1]);
    });
    expect(tried).toEqual(widths);
    expect(stitched.image).toHaveLength(lengths.at(-1)!);
    // Each frame's top, relative to the whole picture.
    const height = (widths.at(-1)! / 2000) * 1500 + STITCH_GAP;
    expect(stitched.tops[0]).toBe(0);
    expect(stitched.tops[1]).toBeCloseTo(((widths.at(-1)! / 2000) * 1000 + STITCH_GAP) / height, 2);
  });

  it.each([
    ["too long at every width", () => jpeg(MAX_STITCHED_CHARACTERS + 1), STITCH_TOO_LARGE],
    ["a canvas that cannot encode", () => "data:,", "the frames could not be encoded"],
  ])("fails when %s", (_, encode, message) => {
    expect(() => encodeWithinLimit(frames, encode)).toThrow(message);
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
