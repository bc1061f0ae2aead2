// The request under a picked region: a comment, the answer style, the held
// frames, and the buttons to solve now or to hold this frame as well.
import { type KeyboardEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { MAX_COMMENT_CHARACTERS, SHOT_STYLES, type ShotStyle } from "../capturedShot";
import { MAX_FRAMES, MAX_HELD_FRAMES } from "../shotTray";
import type { Rect } from "./selection";
import { readShotStyle } from "./shot";
import type { HeldFrames } from "./useShotTray";

type ComposerProps = {
  placement: Rect;
  frames: HeldFrames;
  onSubmit: (comment: string, style: ShotStyle, collect: boolean) => void;
};

export function Composer({ placement, frames, onSubmit }: ComposerProps) {
  const { t } = useTranslation();
  const [comment, setComment] = useState("");
  const [style, setStyle] = useState(readShotStyle);
  const canCollect = frames.images.length < MAX_HELD_FRAMES;
  const submit = (collect: boolean) => onSubmit(comment, style, collect);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (!event.shiftKey) submit(false);
    else if (canCollect) submit(true);
  };

  return (
    <div
      className="picker-composer"
      data-testid="picker-composer"
      style={{ left: placement.x, top: placement.y, width: placement.width, height: placement.height }}
      // A press here is not the start of a new selection.
      onMouseDown={(event) => event.stopPropagation()}
    >
      {frames.images.length > 0 && (
        <div className="picker-tray">
          {frames.images.map((image, index) => (
            <div className="picker-frame" key={index}>
              <img src={image} alt={t("overlay.capture.task.frameAlt", { n: index + 1 })} />
              <button
                type="button"
                className="picker-frame-remove"
                aria-label={t("overlay.capture.task.removeFrame")}
                title={t("overlay.capture.task.removeFrame")}
                onClick={() => frames.remove(index)}
              >
                ×
              </button>
            </div>
          ))}
          <span className="picker-frame-count">
            {t("overlay.capture.task.frameCount", { count: frames.images.length, max: MAX_FRAMES })}
          </span>
          <button type="button" className="picker-link" onClick={frames.clear}>
            {t("overlay.capture.task.clearFrames")}
          </button>
        </div>
      )}
      <textarea
        className="picker-comment"
        autoFocus
        value={comment}
        maxLength={MAX_COMMENT_CHARACTERS}
        placeholder={t("overlay.capture.task.commentPlaceholder")}
        onChange={(event) => setComment(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="picker-actions">
        <select
          className="picker-style"
          aria-label={t("overlay.capture.task.styleLabel")}
          title={t("overlay.capture.task.styleLabel")}
          value={style}
          onChange={(event) => setStyle(event.target.value as ShotStyle)}
        >
          {SHOT_STYLES.map((option) => (
            <option key={option} value={option}>
              {t(`overlay.capture.task.style.${option}`)}
            </option>
          ))}
        </select>
        <span className="picker-spacer" />
        {canCollect && (
          <button
            type="button"
            className="picker-button"
            title={t("overlay.capture.task.addFrameHint")}
            onClick={() => submit(true)}
          >
            {t("overlay.capture.task.addFrame")}
          </button>
        )}
        <button type="button" className="picker-button picker-submit" onClick={() => submit(false)}>
          {t(frames.images.length > 0 ? "overlay.capture.task.submitFrames" : "overlay.capture.task.submit")}
        </button>
      </div>
    </div>
  );
}
