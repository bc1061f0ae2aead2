// Several frames of one long task sent as one picture: stacked top to bottom
// on white, 18 px grey gaps between them, as wide as the widest frame but at
// most 1,600 px (1,200, then 900 when the JPEG would be too long to send).
export const STITCH_WIDTH_CAPS = [1600, 1200, 900] as const;
export const STITCH_GAP = 18;
export const STITCH_GAP_COLOUR = "#8e8e93";
export const STITCH_QUALITY = 0.85;
export const MAX_STITCHED_CHARACTERS = 7_000_000;
export const STITCH_TOO_LARGE = "stitched frames are too large";

export type Size = { width: number; height: number };
export type StitchLayout = { width: number; height: number; frames: { top: number; width: number; height: number }[] };

/** Where each frame goes for a width cap; frames wider than the result are scaled down (at least 1 px high). */
export function stitchLayout(sizes: readonly Size[], widthCap: number): StitchLayout {
  const width = Math.min(widthCap, Math.max(...sizes.map((size) => size.width)));
  let top = 0;
  const frames = sizes.map((size) => {
    const scale = size.width > width ? width / size.width : 1;
    const frame = { top, width: Math.round(size.width * scale), height: Math.max(1, Math.round(size.height * scale)) };
    top += frame.height + STITCH_GAP;
    return frame;
  });
  return { width, height: top - STITCH_GAP, frames };
}

export type Stitched = { image: string; tops: number[] };

function loadImage(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("a frame could not be read"));
    image.src = source;
  });
}

function draw(images: readonly HTMLImageElement[], layout: StitchLayout): string {
  const canvas = document.createElement("canvas");
  canvas.width = layout.width;
  canvas.height = layout.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no canvas to stitch on");
  context.fillStyle = STITCH_GAP_COLOUR;
  context.fillRect(0, 0, layout.width, layout.height);
  layout.frames.forEach((frame, index) => {
    context.fillStyle = "#ffffff";
    context.fillRect(0, frame.top, layout.width, frame.height);
    context.drawImage(images[index], 0, frame.top, frame.width, frame.height);
  });
  return canvas.toDataURL("image/jpeg", STITCH_QUALITY);
}

/**
 * Lays the frames out under each width cap in turn until `encode` gives a picture short enough to send.
 * A canvas that cannot encode (too large for the engine) answers "data:,": that is a failure, not a picture.
 */
export function encodeWithinLimit(sizes: readonly Size[], encode: (layout: StitchLayout) => string): Stitched {
  for (const cap of STITCH_WIDTH_CAPS) {
    const layout = stitchLayout(sizes, cap);
    const image = encode(layout);
    if (!image.startsWith("data:image/jpeg;base64,")) throw new Error("the frames could not be encoded");
    if (image.length <= MAX_STITCHED_CHARACTERS) {
      return { image, tops: layout.frames.map((frame) => frame.top / layout.height) };
    }
  }
  throw new Error(STITCH_TOO_LARGE);
}

/** One JPEG of the frames, with the relative top of each frame (0 to 1) for display. */
export async function stitchFrames(sources: readonly string[]): Promise<Stitched> {
  const images = await Promise.all(sources.map(loadImage));
  const sizes = images.map((image) => ({ width: image.naturalWidth, height: image.naturalHeight }));
  return encodeWithinLimit(sizes, (layout) => draw(images, layout));
}
