// The call's audio as the native capture delivers it: 16 kHz float32 frames in
// "audio-frame" events. Gaps in the capture are filled with silence so that the
// service's timeline stays continuous and its timestamps keep matching the call.
import type { NativePort, Unlisten } from "../shell/bridge";

const SAMPLE_RATE = 16000;
const BYTES_PER_SAMPLE = 4;
const IDLE_CHECK_MS = 100;
const IDLE_GAP_MS = 200;
const MAX_FILL_MS = 1000;

export type CaptureErrorReason = "timeout" | "tcc" | "device" | "failed";
export type CaptureError = { reason: CaptureErrorReason; message: string };

export type FrameSourceCallbacks = {
  onFrame(bytes: Uint8Array): void;
  onCaptureError(error: CaptureError): void;
};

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

const KNOWN_REASONS: readonly string[] = ["timeout", "tcc", "device"] satisfies CaptureErrorReason[];

export function captureErrorReason(reason: string): CaptureErrorReason {
  return KNOWN_REASONS.includes(reason) ? (reason as CaptureErrorReason) : "failed";
}

/** The silence that stands in for a gap of this length, capped at one second. */
function silenceFor(gapMs: number): Uint8Array {
  const samples = Math.floor((SAMPLE_RATE * Math.min(gapMs, MAX_FILL_MS)) / 1000);
  return new Uint8Array(samples * BYTES_PER_SAMPLE);
}

export class SystemAudioFrameSource {
  private unlisteners: Unlisten[] = [];
  // Bumped by every attach and detach: events and subscriptions of an older attachment are dropped.
  private attachment = 0;
  private idleTimer: ReturnType<typeof setInterval> | undefined;
  private lastFrameAt = 0;

  constructor(
    private readonly port: NativePort,
    private readonly callbacks: FrameSourceCallbacks,
  ) {}

  async start(): Promise<void> {
    this.trace("frame_source_start");
    try {
      const attachment = await this.attach();
      // Capture control usually started the capture already, with the chosen device.
      await this.port.invoke("start_system_audio_capture").catch((error: unknown) => {
        if (!String(error).includes("Capture already running")) throw error;
      });
      // A stop while the capture started has switched streaming off: it stays off.
      if (attachment !== this.attachment) return;
      await this.port.invoke("set_audio_streaming", { enabled: true });
      this.trace("frame_source_ready");
    } catch (error) {
      this.detach();
      throw error;
    }
  }

  async stop(): Promise<void> {
    this.detach();
    this.trace("frame_source_stop");
    await this.port.invoke("set_audio_streaming", { enabled: false }).catch(() => undefined);
  }

  /** Listens to the capture's events; answers this attachment's number. */
  private async attach(): Promise<number> {
    const attachment = ++this.attachment;
    const current = () => attachment === this.attachment;
    const unlisteners = await Promise.all([
      this.port.listen("audio-frame", ({ payload }) => current() && this.receive(payload)),
      this.port.listen("system-audio-capture-error", ({ payload }) => current() && this.fail(payload)),
    ]);
    if (current()) this.unlisteners = unlisteners;
    else unlisteners.forEach((unlisten) => unlisten());
    return attachment;
  }

  private detach(): void {
    this.attachment++;
    this.unlisteners.forEach((unlisten) => unlisten());
    this.unlisteners = [];
    clearInterval(this.idleTimer);
    this.idleTimer = undefined;
  }

  private receive(payload: string): void {
    const bytes = decodeAudioFrame(payload);
    if (bytes.length === 0) return;
    this.lastFrameAt = Date.now();
    this.idleTimer ??= setInterval(() => this.fillIdleGap(), IDLE_CHECK_MS);
    this.callbacks.onFrame(bytes);
  }

  private fillIdleGap(): void {
    const gapMs = Date.now() - this.lastFrameAt;
    if (gapMs < IDLE_GAP_MS) return;
    this.lastFrameAt = Date.now();
    this.callbacks.onFrame(silenceFor(gapMs));
  }

  private fail({ reason, message }: { reason: string; message: string }): void {
    // A start past its deadline may still come through: capture control waits for it, and its
    // failure, if it comes to that, arrives as an error of its own.
    if (reason === "timeout") return;
    this.detach();
    this.callbacks.onCaptureError({ reason: captureErrorReason(reason), message });
  }

  private trace(event: string): void {
    this.port.invoke("qa_trace", { event, payload: { source: "system" } }).catch(() => undefined);
  }
}
