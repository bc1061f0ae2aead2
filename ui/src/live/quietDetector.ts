// Notices a call that went silent for a long time (a muted call, a capture of
// the wrong device), so the panel can say that nothing is being heard.
const SIGNAL_THRESHOLD = 0.000001;
const QUIET_AFTER_MS = 15_000;

/** Whether any sample of a frame (little-endian float32 bytes or samples) is more than numerical noise. */
function hasSignal(frame: Float32Array | Uint8Array): boolean {
  if (frame instanceof Float32Array) return frame.some((sample) => Math.abs(sample) > SIGNAL_THRESHOLD);
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  for (let offset = 0; offset + 4 <= frame.byteLength; offset += 4) {
    if (Math.abs(view.getFloat32(offset, true)) > SIGNAL_THRESHOLD) return true;
  }
  return false;
}

export class QuietDetector {
  private lastSignalAt: number | null = null;
  private isQuiet = false;

  constructor(private readonly onChange: (quiet: boolean) => void) {}

  get quiet(): boolean {
    return this.isQuiet;
  }

  /** The clock starts with the first frame fed, so a fresh detector never starts quiet. */
  feed(frame: Float32Array | Uint8Array): void {
    const now = Date.now();
    if (hasSignal(frame)) {
      this.lastSignalAt = now;
      this.setQuiet(false);
      return;
    }
    this.lastSignalAt ??= now;
    if (now - this.lastSignalAt >= QUIET_AFTER_MS) this.setQuiet(true);
  }

  /** Starts afresh (after a pause, when nothing was fed). */
  reset(): void {
    this.lastSignalAt = null;
    this.setQuiet(false);
  }

  private setQuiet(quiet: boolean): void {
    if (quiet === this.isQuiet) return;
    this.isQuiet = quiet;
    this.onChange(quiet);
  }
}
