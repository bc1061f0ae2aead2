// The capture of the call's audio, as a call needs it: running, and watched for
// errors. Its frames go from the native side straight to the transcription
// stream; the page never sees them.
import type { NativePort, Unlisten } from "../shell/bridge";

export type CaptureErrorReason = "timeout" | "tcc" | "device" | "failed";
export type CaptureError = { reason: CaptureErrorReason; message: string };

const KNOWN_REASONS: readonly string[] = ["timeout", "tcc", "device"] satisfies CaptureErrorReason[];

export function captureErrorReason(reason: string): CaptureErrorReason {
  return KNOWN_REASONS.includes(reason) ? (reason as CaptureErrorReason) : "failed";
}

export class SystemAudioCapture {
  private unlisten: Unlisten | null = null;
  // Bumped by every start and stop: errors and subscriptions of an older start are dropped.
  private attachment = 0;

  constructor(
    private readonly port: NativePort,
    private readonly onCaptureError: (error: CaptureError) => void,
  ) {}

  async start(): Promise<void> {
    const attachment = ++this.attachment;
    const current = () => attachment === this.attachment;
    this.trace("system_capture_start");
    try {
      const unlisten = await this.port.listen(
        "system-audio-capture-error",
        ({ payload }) => current() && this.fail(payload),
      );
      if (!current()) return unlisten();
      this.unlisten = unlisten;
      // Capture control usually started the capture already, with the chosen device.
      await this.port.invoke("start_system_audio_capture").catch((error: unknown) => {
        if (!String(error).includes("Capture already running")) throw error;
      });
      this.trace("system_capture_ready");
    } catch (error) {
      if (current()) this.detach();
      throw error;
    }
  }

  stop(): void {
    this.detach();
    this.trace("system_capture_stop");
  }

  private detach(): void {
    this.attachment++;
    this.unlisten?.();
    this.unlisten = null;
  }

  private fail({ reason, message }: { reason: string; message: string }): void {
    // A start past its deadline may still come through: capture control waits for it, and its
    // failure, if it comes to that, arrives as an error of its own.
    if (reason === "timeout") return;
    this.detach();
    this.onCaptureError({ reason: captureErrorReason(reason), message });
  }

  private trace(event: string): void {
    this.port.invoke("qa_trace", { event, payload: { source: "system" } }).catch(() => undefined);
  }
}
