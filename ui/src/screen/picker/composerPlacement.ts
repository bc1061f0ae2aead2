// Where the request composer sits: under the selection when there is room,
// else over it, else inside its bottom edge, never closer than the gap to the
// screen's edges.
import type { Rect } from "./selection";

export const COMPOSER_WIDTH = 540;
const COMPOSER_HEIGHT = 104;
/** The row of held frames. */
const TRAY_HEIGHT = 60;
const GAP = 10;

export type ScreenSize = { width: number; height: number };

export function placeComposer(selection: Rect, screen: ScreenSize, heldFrames: number): Rect {
  const height = COMPOSER_HEIGHT + (heldFrames > 0 ? TRAY_HEIGHT : 0);
  const selectionBottom = selection.y + selection.height;
  const below = selectionBottom + GAP;
  const above = selection.y - GAP - height;
  let y = selectionBottom - GAP - height;
  if (below + height <= screen.height - GAP) y = below;
  else if (above >= GAP) y = above;
  return {
    x: clamp(selection.x, GAP, screen.width - GAP - COMPOSER_WIDTH),
    y: clamp(y, GAP, screen.height - GAP - height),
    width: COMPOSER_WIDTH,
    height,
  };
}

/** On a screen too small for the composer its top left corner wins. */
function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}
