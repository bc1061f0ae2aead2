// The region a user drags over one display, in the picker window's CSS pixels,
// and the steps of picking it: dragging, then composing the request.

export type Point = { x: number; y: number };
export type Rect = { x: number; y: number; width: number; height: number };

/** A smaller drag is a slip of the hand, not a selection. */
export const MIN_SELECTION_PX = 12;

export function normalizeSelection(start: Point, end: Point): Rect {
  return {
    x: Math.min(start.x, end.x),
    y: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

export function isBigEnough(rect: Rect): boolean {
  return rect.width >= MIN_SELECTION_PX && rect.height >= MIN_SELECTION_PX;
}

/** The rectangle in the display's own pixels, which is what gets photographed. */
export function toDevicePixels(rect: Rect, scale: number): Rect {
  return {
    x: Math.round(rect.x * scale),
    y: Math.round(rect.y * scale),
    width: Math.round(rect.width * scale),
    height: Math.round(rect.height * scale),
  };
}

export type PickerState =
  | { step: "picking"; drag: { start: Point; end: Point } | null }
  /** region null: the whole screen. */
  | { step: "composing"; region: Rect | null };

export type PickerEvent =
  { type: "press"; at: Point } | { type: "move"; at: Point } | { type: "release"; at: Point } | { type: "wholeScreen" };

export const START_PICKING: PickerState = { step: "picking", drag: null };

export function pickerReducer(state: PickerState, event: PickerEvent): PickerState {
  switch (event.type) {
    case "press":
      // Also from an open composer: a new drag replaces the region.
      return { step: "picking", drag: { start: event.at, end: event.at } };
    case "move":
      return state.step === "picking" && state.drag
        ? { step: "picking", drag: { ...state.drag, end: event.at } }
        : state;
    case "release": {
      if (state.step !== "picking" || !state.drag) return state;
      const region = normalizeSelection(state.drag.start, event.at);
      return isBigEnough(region) ? { step: "composing", region } : START_PICKING;
    }
    case "wholeScreen":
      return state.step === "picking" && !state.drag ? { step: "composing", region: null } : state;
  }
}
