// Starting, stopping and pausing the capture of the computer's audio, as the
// panel and the global shortcuts see it. Pausing is ours alone: the capture
// keeps running and the live session sends silence meanwhile.
import type { NativePort } from "../shell/bridge";

export type CaptureState = {
  capturing: boolean;
  paused: boolean;
  /** A start is running (access check, native start). */
  starting: boolean;
  /** The system refused audio access: nothing was started. */
  setupRequired: boolean;
  /** The native start timed out; "system-audio-capture-started" may still follow. It is no failure yet. */
  awaitingCaptureStart: boolean;
  error: string | null;
  /** The last output device change, with the time it arrived. */
  deviceChange: { sampleRate: number; at: number } | null;
};

export type ToggleAction = "start" | "restart" | "stop" | "togglePause";
export type ToggleInput = { capturing: boolean; paused: boolean; streamDead: boolean };

/** What the listen toggle (shortcut or panel) does: a dead capture is ended or, when paused, started over. */
export function decideToggle({ capturing, paused, streamDead }: ToggleInput): ToggleAction {
  if (!capturing) return "start";
  if (streamDead) return paused ? "restart" : "stop";
  return "togglePause";
}

/** What the pause shortcut does: it revives a dead paused capture rather than resume into nothing. */
export function decidePauseToggle({ capturing, paused, streamDead }: ToggleInput): "restart" | "togglePause" {
  return capturing && paused && streamDead ? "restart" : "togglePause";
}

export type CaptureControllerOptions = {
  port: NativePort;
  /** The selected output device's id; "" or "default" capture the default output. */
  outputDeviceId: () => string;
  /** Whether the live transcription of this capture can no longer recover (stalled, no audio, failed…). */
  isStreamDead: () => boolean;
};

const IDLE: CaptureState = {
  capturing: false,
  paused: false,
  starting: false,
  setupRequired: false,
  awaitingCaptureStart: false,
  error: null,
  deviceChange: null,
};

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** How long a start that timed out may still come through (the native side has waited 25 s by then). */
export const LATE_START_LIMIT_MS = 35_000;

export class CaptureController {
  private state = IDLE;
  private readonly listeners = new Set<() => void>();
  // Bumped by every stop: a start it overtook must not leave the capture running.
  private stops = 0;
  private lateStartTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly options: CaptureControllerOptions) {}

  getState = (): CaptureState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async startCapture(): Promise<void> {
    if (this.state.starting) return;
    const { port } = this.options;
    const stops = this.stops;
    const overtaken = () => stops !== this.stops;
    this.update({ ...IDLE, starting: true });
    try {
      const allowed = await port.invoke("check_system_audio_access");
      if (overtaken()) return;
      if (!allowed) {
        this.update({ setupRequired: true });
        return;
      }
      await port.invoke("stop_system_audio_capture");
      if (overtaken()) return;
      this.update({ capturing: true });
      await port.invoke("start_system_audio_capture", { deviceId: this.deviceId() });
      if (overtaken()) await port.invoke("stop_system_audio_capture");
    } catch (error) {
      if (!overtaken()) await this.startFailed(messageOf(error));
    } finally {
      this.update({ starting: false });
    }
  }

  async stopCapture(): Promise<void> {
    this.stops++;
    clearTimeout(this.lateStartTimer);
    this.update({ ...IDLE, starting: this.state.starting });
    try {
      await this.options.port.invoke("stop_system_audio_capture");
    } catch (error) {
      this.update({ error: `Failed to stop capture: ${messageOf(error)}` });
    }
  }

  togglePause(): void {
    if (this.state.capturing) this.update({ paused: !this.state.paused });
  }

  /** The listen toggle of the shortcut "toggle-system-audio" and of the panel. */
  toggle(): Promise<void> {
    return this.run(decideToggle(this.toggleInput()));
  }

  /** The shortcut "toggle-system-audio-pause". */
  togglePauseShortcut(): Promise<void> {
    return this.run(decidePauseToggle(this.toggleInput()));
  }

  /** "system-audio-capture-started": a start that timed out came through after all. */
  captureStarted(): void {
    if (!this.state.awaitingCaptureStart) return;
    clearTimeout(this.lateStartTimer);
    this.update({ capturing: true, awaitingCaptureStart: false, error: null });
  }

  /** "system-audio-capture-error" of a start that timed out: it has failed for good now. */
  lateStartFailed(message: string): void {
    if (this.state.awaitingCaptureStart) void this.giveUpLateStart(message);
  }

  deviceChanged(sampleRate: number): void {
    this.update({ deviceChange: { sampleRate, at: Date.now() } });
  }

  private async startFailed(message: string): Promise<void> {
    const { capturing } = this.state;
    if (capturing && message.includes("Capture already running")) return;
    if (capturing && message.includes("timed out")) {
      this.update({ awaitingCaptureStart: true });
      const stops = this.stops;
      this.lateStartTimer = setTimeout(() => {
        if (stops === this.stops) void this.giveUpLateStart(message);
      }, LATE_START_LIMIT_MS);
      return;
    }
    await this.giveUp(message);
  }

  private async giveUpLateStart(message: string): Promise<void> {
    clearTimeout(this.lateStartTimer);
    await this.giveUp(message);
  }

  private async giveUp(message: string): Promise<void> {
    this.update({ capturing: false, paused: false, awaitingCaptureStart: false, error: message });
    await this.options.port.invoke("stop_system_audio_capture").catch(() => undefined);
  }

  private async run(action: ToggleAction): Promise<void> {
    if (action === "start") return this.startCapture();
    if (action === "stop") return this.stopCapture();
    if (action === "togglePause") return this.togglePause();
    await this.stopCapture();
    await this.startCapture();
  }

  private toggleInput(): ToggleInput {
    const { capturing, paused, error, awaitingCaptureStart } = this.state;
    // A capture that never got going (a start error, a start still late) counts as dead too.
    return { capturing, paused, streamDead: error !== null || awaitingCaptureStart || this.options.isStreamDead() };
  }

  private deviceId(): string | null {
    const id = this.options.outputDeviceId();
    return id === "" || id === "default" ? null : id;
  }

  private update(change: Partial<CaptureState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((listener) => listener());
  }
}
