// Keeps the native overlay window as large as the panel needs and, in the
// native click-through mode, tells it which rectangles take clicks.
import { type RefObject, useEffect, useRef } from "react";
import type { NativePort } from "../shell/bridge";
import { readItem } from "../shell/storage";
import { clickableBoxes, interactiveRegions, LAYOUT_MARKS, readLayout, wantedOverlaySize } from "./layout";

export const CLICK_THROUGH_KEY = "quillora.click_through";
// Popovers animate in: their final size is known only a little later.
const POPOVER_REMEASURES_MS = [60, 160, 320];

export function useOverlayReporting(root: RefObject<HTMLElement | null>, port: NativePort): void {
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    const clickThrough = readItem(CLICK_THROUGH_KEY) === "native";
    let lastSize = "";
    let lastRegions = "";
    let openPopovers = 0;
    let frame = 0;
    const timers = new Set<ReturnType<typeof setTimeout>>();

    const reportSize = () => {
      const size = wantedOverlaySize(readLayout(element));
      const key = JSON.stringify(size);
      if (key === lastSize) return;
      lastSize = key;
      port.invoke("set_overlay_size", size).catch((error) => console.warn("set_overlay_size failed:", error));
    };
    const reportRegions = () => {
      const regions = interactiveRegions(clickableBoxes(element));
      const key = JSON.stringify(regions);
      if (key === lastRegions) return;
      lastRegions = key;
      port
        .invoke("set_interactive_regions", { regions })
        .catch((error) => console.warn("Failed to report interactive regions:", error));
    };
    const remeasureNewPopovers = () => {
      const open = element.querySelectorAll(LAYOUT_MARKS.popover).length;
      if (open > openPopovers) {
        for (const delay of POPOVER_REMEASURES_MS) {
          const timer = setTimeout(() => {
            timers.delete(timer);
            measure();
          }, delay);
          timers.add(timer);
        }
      }
      openPopovers = open;
    };
    const measure = () => {
      reportSize();
      if (clickThrough) reportRegions();
      remeasureNewPopovers();
    };
    const schedule = () => {
      frame ||= requestAnimationFrame(() => {
        frame = 0;
        measure();
      });
    };

    const observer = new MutationObserver(schedule);
    observer.observe(element, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["style", "data-state", "open"],
    });
    window.addEventListener("resize", schedule);
    if (clickThrough)
      port
        .invoke("set_click_through_mode", { mode: "native" })
        .catch((error) => console.warn("Failed to set click-through mode:", error));
    schedule();

    return () => {
      observer.disconnect();
      window.removeEventListener("resize", schedule);
      cancelAnimationFrame(frame);
      for (const timer of timers) clearTimeout(timer);
      if (clickThrough)
        port
          .invoke("set_click_through_mode", { mode: "off" })
          .catch((error) => console.warn("Failed to set click-through mode:", error));
    };
  }, [root, port]);
}

/** Runs `then` once the panel's first frame is on screen: work that must not delay it waits for this. */
export function useAfterFirstPaint(then: () => void): void {
  const latest = useRef(then);
  latest.current = then;
  useEffect(() => {
    let painted = 0;
    // A frame callback runs before its frame is painted: the next one runs after it.
    const drawing = requestAnimationFrame(() => {
      painted = requestAnimationFrame(() => latest.current());
    });
    return () => {
      cancelAnimationFrame(drawing);
      cancelAnimationFrame(painted);
    };
  }, []);
}
