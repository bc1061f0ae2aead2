// What the overlay window must measure to hold the panel, and which of its
// rectangles take clicks while the pointer otherwise passes through.

/** Marks on the panel's elements that the size and click-through reporting read. */
export const LAYOUT_MARKS = {
  /** On the panel while it shows the hint area. */
  expanded: "[data-overlay-expanded=true]",
  hint: "[data-overlay-part=hint]",
  popover: "[data-overlay-popover]",
  dialog: "[role=dialog], dialog[open]",
  compactCode: "[data-overlay-view=compact-code]",
  wideView: "[data-overlay-view=code], [data-overlay-view=wide]",
} as const;

export type OverlayLayout = {
  view: "panel" | "compact-code" | "wide";
  expanded: boolean;
  /** Bottom edge of the hint area, 0 without one. */
  hintBottom: number;
  panelBottom: number;
  /** Lowest bottom edge of the open popovers, null when none is open. */
  popoverBottom: number | null;
  screenHeight: number;
};

export type Size = { width: number; height: number };
export type Region = { x: number; y: number; w: number; h: number };

const COLLAPSED_HEIGHT = 56;
const EXPANDED_MIN_HEIGHT = 232;
const WIDE_MIN_HEIGHT = 560;
const POPOVER_MARGIN = 8;
const SCREEN_SHARE = 0.92;

export function wantedOverlaySize(layout: OverlayLayout): Size {
  const popover = layout.popoverBottom === null ? 0 : layout.popoverBottom + POPOVER_MARGIN;
  let size: Size;
  if (layout.view === "wide") size = { width: 560, height: Math.max(WIDE_MIN_HEIGHT, popover) };
  else if (layout.view === "compact-code")
    size = { width: 560, height: Math.max(EXPANDED_MIN_HEIGHT, layout.panelBottom) };
  else {
    const base = layout.expanded ? Math.max(EXPANDED_MIN_HEIGHT, layout.hintBottom) : COLLAPSED_HEIGHT;
    size = { width: 360, height: Math.max(base, popover) };
  }
  const height = Math.min(size.height, layout.screenHeight * SCREEN_SHARE);
  return { width: Math.round(size.width), height: Math.round(height) };
}

/** Whole-pixel rectangles covering each box; empty boxes take no clicks and are left out. */
export function interactiveRegions(boxes: DOMRect[]): Region[] {
  return boxes
    .filter((box) => box.width > 0 && box.height > 0)
    .map((box) => {
      const x = Math.floor(box.left);
      const y = Math.floor(box.top);
      return { x, y, w: Math.ceil(box.right) - x, h: Math.ceil(box.bottom) - y };
    });
}

/** Reads the layout of the overlay's content; `root`'s first element is the panel. */
export function readLayout(root: Element): OverlayLayout {
  const panel = root.firstElementChild;
  const bottomOf = (selector: string, below: (element: Element) => number = () => 0) => {
    const bottoms = [...root.querySelectorAll(selector)].map(
      (element) => element.getBoundingClientRect().bottom + below(element),
    );
    return bottoms.length ? Math.max(...bottoms) : null;
  };
  // A hint part's margin below it is the panel's own space: without it the window cuts the panel at its last line.
  const marginBelow = (element: Element) => parseFloat(getComputedStyle(element).marginBottom) || 0;
  const view = root.querySelector(LAYOUT_MARKS.wideView)
    ? "wide"
    : root.querySelector(LAYOUT_MARKS.compactCode)
      ? "compact-code"
      : "panel";
  return {
    view,
    expanded: root.querySelector(LAYOUT_MARKS.expanded) !== null,
    hintBottom: bottomOf(LAYOUT_MARKS.hint, marginBelow) ?? 0,
    panelBottom: panel?.getBoundingClientRect().bottom ?? 0,
    popoverBottom: bottomOf(LAYOUT_MARKS.popover),
    screenHeight: window.screen.height,
  };
}

/** The panel, every popover and every dialog: the parts that take clicks. */
export function clickableBoxes(root: Element): DOMRect[] {
  const parts = [root.firstElementChild, ...root.querySelectorAll(`${LAYOUT_MARKS.popover}, ${LAYOUT_MARKS.dialog}`)];
  return parts.filter((part): part is Element => part !== null).map((part) => part.getBoundingClientRect());
}
