// The frames of the native captures as the page receives them: base64 of
// 16 kHz float32 mono samples, little-endian.

/** The bytes of a base64 frame; empty when the text is not base64. */
export function decodeAudioFrame(base64: string): Uint8Array {
  let text: string;
  try {
    text = atob(base64);
  } catch {
    return new Uint8Array(0);
  }
  // A plain loop: ~47 frames a second go through here, and a mapping callback per byte costs several times more.
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** The float32 samples of a frame's bytes (copied when the bytes are not 4-byte aligned). */
export function samplesOf(frame: Uint8Array): Float32Array {
  const count = Math.floor(frame.byteLength / 4);
  if (frame.byteOffset % 4 === 0) return new Float32Array(frame.buffer, frame.byteOffset, count);
  return new Float32Array(frame.slice(0, count * 4).buffer);
}
