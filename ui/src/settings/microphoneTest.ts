// The microphone test of the audio settings: the chosen microphone is captured
// the way a call captures it, and every frame becomes a level between 0 and 1
// for the meter.
import { levelDb, type MicrophoneChoice, MicrophoneSource, samplesOf } from "../live";
import type { NativePort } from "../shell/bridge";

export type MicrophoneTestPhase = "idle" | "starting" | "running" | "denied" | "failed";
export type MicrophoneTestState = { phase: MicrophoneTestPhase; level: number };

export const IDLE_TEST: MicrophoneTestState = { phase: "idle", level: 0 };

// Quieter than this shows an empty meter; speech usually sits between -35 and -15 dB.
const METER_FLOOR_DB = -60;

/** The frame's level on the meter: 0 at -60 dB and below, 1 at full scale. */
export function meterLevel(frame: Uint8Array): number {
  const samples = samplesOf(frame);
  if (samples.length === 0) return 0;
  const fraction = (levelDb(samples) - METER_FLOOR_DB) / -METER_FLOOR_DB;
  return Math.min(1, Math.max(0, fraction));
}

const refused = (error: unknown) => error instanceof DOMException && error.name === "NotAllowedError";

export class MicrophoneTest {
  private source: MicrophoneSource | null = null;

  constructor(
    private readonly port: NativePort,
    private readonly onChange: (state: MicrophoneTestState) => void,
  ) {}

  async start(microphone: MicrophoneChoice): Promise<void> {
    await this.stop();
    const source: MicrophoneSource = new MicrophoneSource(
      this.port,
      {
        onFrame: (frame) => {
          if (this.source === source) this.onChange({ phase: "running", level: meterLevel(frame) });
        },
        onError: (error) => this.fail(source, error),
      },
      () => microphone,
    );
    this.source = source;
    this.onChange({ phase: "starting", level: 0 });
    try {
      await source.start();
      if (this.source === source) this.onChange({ phase: "running", level: 0 });
    } catch (error) {
      this.fail(source, error);
    }
  }

  async stop(): Promise<void> {
    const source = this.source;
    if (!source) return;
    this.source = null;
    this.onChange(IDLE_TEST);
    await source.stop();
  }

  // A failure of a test already stopped or replaced is nobody's business.
  private fail(source: MicrophoneSource, error: unknown): void {
    if (this.source !== source) return;
    this.source = null;
    console.error("Microphone test failed:", error);
    this.onChange({ phase: refused(error) ? "denied" : "failed", level: 0 });
  }
}
