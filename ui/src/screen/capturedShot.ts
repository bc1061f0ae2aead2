// What the native side delivers after a region was picked ("screen-task-captured"),
// checked before anything is sent: an image as a data URL (bare base64 is taken
// as PNG), a tidy comment, a known style.
import { isOneOf, isRecord } from "../shell/shapes";

export const SHOT_STYLES = ["aloud", "detailed", "brief", "code"] as const;
export type ShotStyle = (typeof SHOT_STYLES)[number];
export const MAX_COMMENT_CHARACTERS = 300;

export type CapturedShot = { image: string; comment: string; style: ShotStyle; collect: boolean };

const DATA_URL = /^data:image\/(?:png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/u;
const BARE_BASE64 = /^[A-Za-z0-9+/]+={0,2}$/u;

function imageOf(value: unknown): string | null {
  if (typeof value !== "string" || value === "") return null;
  if (DATA_URL.test(value)) return value;
  return BARE_BASE64.test(value) ? `data:image/png;base64,${value}` : null;
}

/** The captured shot, or null when its image is not one. */
export function readCapturedShot(payload: unknown): CapturedShot | null {
  const fields = isRecord(payload) ? payload : {};
  const image = imageOf(fields.image);
  if (!image || (fields.collect !== undefined && typeof fields.collect !== "boolean")) return null;
  const comment = typeof fields.comment === "string" ? fields.comment.replace(/\s+/gu, " ").trim() : "";
  const style = isOneOf(fields.style, SHOT_STYLES) ? fields.style : "detailed";
  return {
    image,
    comment: [...comment].slice(0, MAX_COMMENT_CHARACTERS).join(""),
    style,
    collect: fields.collect === true,
  };
}
