// The user's microphone as the native capture delivers it: PulseAudio records
// the chosen source and resamples it to 16 kHz float32 mono, the format of the
// call's frames ("microphone-frame" events). The web view's own capture is not
// used: it has no echo cancellation here and its latency drifts.
//
// Errors carry the names the rest of the channel tells apart: "NotFoundError"
// (the chosen microphone is gone), "AbortError" (stopped while starting) and
// "NotAllowedError" (access refused).
import type { NativePort, Unlisten } from "../shell/bridge";
import { readJson } from "../shell/storage";
import { decodeAudioFrame } from "./systemFrameSource";

export type MicrophoneChoice = { id: string; name: string };
export type InputDevice = { id: string; name: string; is_default: boolean };

export type MicrophoneCallbacks = {
  onFrame(frame: Uint8Array): void;
  /** The capture ended or failed after it started. */
  onError(error: Error): void;
};

export const MICROPHONE_UNAVAILABLE = "Selected microphone is unavailable";
export const MICROPHONE_CANCELLED = "Microphone start cancelled";

// The native side sends 1,024 input samples at a time (about 21 ms at 48 kHz); frames are
// gathered to at least this many 16 kHz samples (4,096 input samples at 48 kHz) so that
// the echo filter has enough signal to compare.
const MIN_FRAME_SAMPLES = 1024;
const BYTES_PER_SAMPLE = 4;
const PSEUDO_DEVICES = ["default", "communications"];

/** The microphone chosen in the settings; empty id and name mean the default input. */
export function selectedMicrophone(): MicrophoneChoice {
  const input = readJson<{ input: Partial<MicrophoneChoice> }>("selected_audio_devices")?.input;
  return {
    id: typeof input?.id === "string" ? input.id : "",
    name: typeof input?.name === "string" ? input.name : "",
  };
}

const normalizedName = (name: string) => name.normalize("NFKC").trim().toLowerCase();

/** The device id to open for a choice: null for the default input; throws NotFoundError when it is gone. */
export function resolveMicrophone(choice: MicrophoneChoice, inputs: InputDevice[]): string | null {
  const byId = inputs.find((device) => device.id === choice.id);
  if (byId) return byId.id;
  const wanted = normalizedName(choice.name);
  const named = inputs.filter(
    (device) => !PSEUDO_DEVICES.includes(device.id) && normalizedName(device.name) === wanted,
  );
  if (wanted !== "" && named.length === 1) return named[0].id;
  throw new DOMException(MICROPHONE_UNAVAILABLE, "NotFoundError");
}

const wantsDefault = (choice: MicrophoneChoice) => (choice.id === "" || choice.id === "default") && choice.name === "";

// A refusal of the native start, named as the channel tells it apart.
function startError(error: unknown): Error {
  const message = error instanceof Error ? error.message : String(error);
  if (message.includes(MICROPHONE_UNAVAILABLE)) return new DOMException(message, "NotFoundError");
  if (message.includes(MICROPHONE_CANCELLED)) return new DOMException(message, "AbortError");
  if (/denied|not permitted|permission/i.test(message)) return new DOMException(message, "NotAllowedError");
  return error instanceof Error ? error : new Error(message);
}

export class MicrophoneSource {
  private unlisteners: Unlisten[] = [];
  // Bumped by every start and stop: a start overtaken by a stop fails, late events are dropped.
  private generation = 0;
  private pending: Uint8Array[] = [];
  private pendingBytes = 0;

  constructor(
    private readonly port: NativePort,
    private readonly callbacks: MicrophoneCallbacks,
    private readonly choice: () => MicrophoneChoice = selectedMicrophone,
  ) {}

  async start(): Promise<void> {
    const generation = ++this.generation;
    const current = () => generation === this.generation;
    try {
      const choice = this.choice();
      const deviceId = wantsDefault(choice)
        ? null
        : resolveMicrophone(choice, await this.port.invoke("get_input_devices"));
      if (!current()) throw new DOMException(MICROPHONE_CANCELLED, "AbortError");
      await this.attach(current);
      await this.port.invoke("start_microphone_capture", { deviceId }).catch((error: unknown) => {
        throw startError(error);
      });
      if (!current()) throw new DOMException(MICROPHONE_CANCELLED, "AbortError");
    } catch (error) {
      if (current()) this.detach();
      throw error;
    }
  }

  async stop(): Promise<void> {
    this.generation++;
    this.detach();
    await this.port.invoke("stop_microphone_capture").catch(() => undefined);
  }

  private async attach(current: () => boolean): Promise<void> {
    const unlisteners = await Promise.all([
      this.port.listen("microphone-frame", ({ payload }) => current() && this.receive(payload)),
      this.port.listen("microphone-capture-error", ({ payload }) => current() && this.fail(payload.message)),
    ]);
    if (!current()) {
      unlisteners.forEach((unlisten) => unlisten());
      throw new DOMException(MICROPHONE_CANCELLED, "AbortError");
    }
    this.unlisteners = unlisteners;
  }

  private detach(): void {
    this.unlisteners.forEach((unlisten) => unlisten());
    this.unlisteners = [];
    this.pending = [];
    this.pendingBytes = 0;
  }

  private receive(payload: string): void {
    const bytes = decodeAudioFrame(payload);
    if (bytes.length === 0) return;
    this.pending.push(bytes);
    this.pendingBytes += bytes.length;
    if (this.pendingBytes < MIN_FRAME_SAMPLES * BYTES_PER_SAMPLE) return;
    const frame = new Uint8Array(this.pendingBytes);
    let at = 0;
    for (const part of this.pending) {
      frame.set(part, at);
      at += part.length;
    }
    this.pending = [];
    this.pendingBytes = 0;
    this.callbacks.onFrame(frame);
  }

  private fail(message: string): void {
    this.generation++;
    this.detach();
    this.callbacks.onError(new Error(message));
  }
}
