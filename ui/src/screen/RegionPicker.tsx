// The page of a region picker window: one transparent window over each display.
// The page dims the screen itself, leaving the picked region clear.
import { type KeyboardEvent, type MouseEvent, useEffect, useReducer, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { nativePort as port } from "../shell/bridge";
import type { ShotStyle } from "./capturedShot";
import { Composer } from "./picker/Composer";
import { placeComposer } from "./picker/composerPlacement";
import { closePicker, finishShot } from "./picker/shot";
import {
  normalizeSelection,
  pickerReducer,
  type Point,
  type Rect,
  START_PICKING,
  toDevicePixels,
} from "./picker/selection";
import { useShotTray } from "./picker/useShotTray";
import "./picker/picker.css";

const LEFT_BUTTON = 0;
/** Room above a region for its size label; closer to the top the label goes inside. */
const SIZE_LABEL_ROOM = 24;

const pointOf = (event: MouseEvent): Point => ({ x: event.clientX, y: event.clientY });

export function RegionPicker({ monitorIndex }: { monitorIndex: number }) {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const [state, dispatch] = useReducer(pickerReducer, START_PICKING);
  const [pointer, setPointer] = useState<Point | null>(null);
  const finishing = useRef(false);
  const frames = useShotTray(port, monitorIndex);

  // The window opens under the pointer, not under a click: take the keys now.
  useEffect(() => root.current?.focus(), []);

  const screen = { width: window.innerWidth, height: window.innerHeight };
  const wholeScreen: Rect = { x: 0, y: 0, ...screen };
  const composing = state.step === "composing";
  const dragging = state.step === "picking" && state.drag !== null;
  const region =
    state.step === "composing"
      ? (state.region ?? wholeScreen)
      : state.drag && normalizeSelection(state.drag.start, state.drag.end);

  const submit = (comment: string, style: ShotStyle, collect: boolean) => {
    if (state.step !== "composing" || finishing.current) return;
    finishing.current = true;
    void finishShot(port, monitorIndex, window.devicePixelRatio, { region: state.region, comment, style, collect });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") void closePicker(port);
    else if (event.key === "Enter") dispatch({ type: "wholeScreen" });
  };

  const onMouseDown = (event: MouseEvent) => {
    if (event.button === LEFT_BUTTON) dispatch({ type: "press", at: pointOf(event) });
  };
  const onMouseMove = (event: MouseEvent) => {
    setPointer(pointOf(event));
    dispatch({ type: "move", at: pointOf(event) });
  };
  const onMouseUp = (event: MouseEvent) => {
    if (event.button === LEFT_BUTTON) dispatch({ type: "release", at: pointOf(event) });
  };

  return (
    <div
      ref={root}
      className={composing ? "picker-root" : "picker-root picker-picking"}
      data-testid="region-picker"
      data-monitor-index={monitorIndex}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
    >
      {region ? (
        <div
          className="picker-selection"
          data-testid="picker-selection"
          style={{ left: region.x, top: region.y, width: region.width, height: region.height }}
        >
          <span className={region.y < SIZE_LABEL_ROOM ? "picker-size picker-size-inside" : "picker-size"}>
            {region === wholeScreen ? t("overlay.capture.task.fullScreen") : sizeText(region)}
          </span>
        </div>
      ) : (
        <div className="picker-dim" />
      )}
      {!composing && !dragging && <div className="picker-hint">{t("overlay.capture.task.hint")}</div>}
      {!composing && pointer && (
        <>
          <div className="picker-crosshair picker-crosshair-x" style={{ top: pointer.y }} />
          <div className="picker-crosshair picker-crosshair-y" style={{ left: pointer.x }} />
        </>
      )}
      {composing && region && (
        <Composer placement={placeComposer(region, screen, frames.images.length)} frames={frames} onSubmit={submit} />
      )}
    </div>
  );
}

/** The size as it will be photographed, in the display's own pixels. */
function sizeText(region: Rect): string {
  const { width, height } = toDevicePixels(region, window.devicePixelRatio);
  return `${width} × ${height}`;
}
