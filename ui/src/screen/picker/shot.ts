// Handing the picked region to the native side, which photographs it and
// closes the pickers; the answer style is remembered for the next shot.
import type { NativePort } from "../../shell/bridge";
import { isOneOf } from "../../shell/shapes";
import { readItem, writeItem } from "../../shell/storage";
import { SHOT_STYLES, type ShotStyle } from "../capturedShot";
import { type Rect, toDevicePixels } from "./selection";

export const SHOT_STYLE_KEY = "quillora_shot_style";

export function readShotStyle(): ShotStyle {
  const stored = readItem(SHOT_STYLE_KEY);
  return isOneOf(stored, SHOT_STYLES) ? stored : "detailed";
}

export type ShotRequest = {
  /** null: the whole screen. */
  region: Rect | null;
  comment: string;
  style: ShotStyle;
  /** Hold the frame in the tray instead of solving now. */
  collect: boolean;
};

/** Sends the request; when the native side refuses it the picker closes, as nothing else would close it. */
export async function finishShot(port: NativePort, monitorIndex: number, scale: number, request: ShotRequest) {
  writeItem(SHOT_STYLE_KEY, request.style);
  try {
    await port.invoke("finish_screen_task", {
      coords: request.region && toDevicePixels(request.region, scale),
      monitorIndex,
      comment: request.comment.trim(),
      style: request.style,
      collect: request.collect,
    });
  } catch (error) {
    console.warn("Failed to finish the screen task:", error);
    await closePicker(port);
  }
}

export async function closePicker(port: NativePort) {
  await port.invoke("close_overlay_window").catch((error) => console.warn("Failed to close the picker:", error));
}
