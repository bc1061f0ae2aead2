import { describe, expect, it } from "vitest";
import { isBigEnough, normalizeSelection } from "../selection";

describe("a dragged selection", () => {
  it.each([
    ["down and right", { x: 10, y: 20 }, { x: 110, y: 70 }, { x: 10, y: 20, width: 100, height: 50 }, true],
    ["up and left", { x: 110, y: 70 }, { x: 10, y: 20 }, { x: 10, y: 20, width: 100, height: 50 }, true],
    ["up and right", { x: 10, y: 70 }, { x: 110, y: 20 }, { x: 10, y: 20, width: 100, height: 50 }, true],
    ["12 px each way", { x: 5, y: 5 }, { x: 17, y: 17 }, { x: 5, y: 5, width: 12, height: 12 }, true],
    ["11 px wide", { x: 5, y: 5 }, { x: 16, y: 300 }, { x: 5, y: 5, width: 11, height: 295 }, false],
    ["11 px high, dragged up", { x: 5, y: 16 }, { x: 300, y: 5 }, { x: 5, y: 5, width: 295, height: 11 }, false],
    ["a click", { x: 40, y: 40 }, { x: 40, y: 40 }, { x: 40, y: 40, width: 0, height: 0 }, false],
  ])("%s", (_, start, end, rect, bigEnough) => {
    expect(normalizeSelection(start, end)).toEqual(rect);
    expect(isBigEnough(rect)).toBe(bigEnough);
  });
});
