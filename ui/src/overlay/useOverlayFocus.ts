// The overlay never takes the keyboard by itself (it must not steal focus from
// the meeting app); typing into one of its fields asks the native side first.
import { useEffect } from "react";
import type { NativePort } from "../shell/bridge";

const FOCUS_AFTER_POINTER_MS = 500;

function editableTarget(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  return target.closest<HTMLElement>("input, textarea, [contenteditable]:not([contenteditable=false])");
}

export function useOverlayFocus(port: NativePort): void {
  useEffect(() => {
    let lastPointerDown = -Infinity;
    const grab = () =>
      port.invoke("grab_overlay_key").catch((error) => console.warn("Failed to grab the keyboard:", error));

    const onPointerDown = (event: PointerEvent) => {
      lastPointerDown = performance.now();
      const field = editableTarget(event.target);
      if (!field) return;
      void grab().then(() => field.focus());
    };
    const onFocusIn = (event: FocusEvent) => {
      if (editableTarget(event.target) && performance.now() - lastPointerDown <= FOCUS_AFTER_POINTER_MS) void grab();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
    };
  }, [port]);
}
