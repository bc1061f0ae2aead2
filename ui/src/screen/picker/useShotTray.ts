// The frames the main window holds for this task, as this picker shows them.
// When the main window cannot be reached, no frames are shown.
import { useCallback, useEffect, useState } from "react";
import { type NativePort, useNativeEvent } from "../../shell/bridge";
import { isStringList } from "../../shell/shapes";
import { MAX_HELD_FRAMES } from "../shotTray";

const MAIN_WINDOW = "main";

export type HeldFrames = {
  /** Data URLs, oldest first. */
  images: string[];
  remove: (index: number) => void;
  clear: () => void;
};

export function useShotTray(port: NativePort, monitorIndex: number): HeldFrames {
  const [images, setImages] = useState<string[]>([]);

  useNativeEvent(port, "shot-tray", ({ images }) =>
    setImages(isStringList(images) ? images.slice(0, MAX_HELD_FRAMES) : []),
  );

  useEffect(() => {
    port
      .emitTo(MAIN_WINDOW, "shot-tray-request", { label: `capture-overlay-${monitorIndex}` })
      .catch(() => setImages([]));
  }, [port, monitorIndex]);

  // The change shows at once; the main window's own tray follows the event.
  const remove = useCallback(
    (index: number) => {
      setImages((held) => held.filter((_, at) => at !== index));
      port.emitTo(MAIN_WINDOW, "shot-tray-remove", { index }).catch(() => setImages([]));
    },
    [port],
  );
  const clear = useCallback(() => {
    setImages([]);
    port.emitTo(MAIN_WINDOW, "shot-tray-clear", {}).catch(() => setImages([]));
  }, [port]);

  return { images, remove, clear };
}
