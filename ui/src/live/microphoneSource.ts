// The user's microphone as the native capture records it: PulseAudio captures
// the chosen source and resamples it to 16 kHz float32 mono, the format of the
// call's frames, in frames of at least 1,024 samples. A call's transcription
// stream takes them on the native side; only a caller that reads the audio
// itself (a level meter, a measurement) asks for them as "microphone-frame"
// events. The web view's own capture is not used: it has no echo cancellation
// here and its latency drifts.
//
// Errors carry the names the rest of the channel tells apart: "NotFoundError"
// (the chosen microphone is gone), "AbortError" (stopped while starting) and
// "NotAllowedError" (access refused).
import type { NativePort, Unlisten } from "../shell/bridge";
import { readJson } from "../shell/storage";
import { decodeAudioFrame } from "./audioFrame";

export type MicrophoneChoice = { id: string; name: string };
export type InputDevice = { id: string; name: string; is_default: boolean };

export type MicrophoneCallbacks = {
  /** The frames, for a caller that reads the audio; without it the page gets none. */
  onFrame?: (frame: Uint8Array) => void;
  /** The capture ended or failed after it started. */
  onError(error: Error): void;
};

export const MICROPHONE_UNAVAILABLE = "Selected microphone is unavailable";
export const MICROPHONE_CANCELLED = "Microphone start cancelled";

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
      const frames = this.callbacks.onFrame !== undefined;
      await this.port.invoke("start_microphone_capture", { deviceId, frames }).catch((error: unknown) => {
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
    const { onFrame } = this.callbacks;
    const listening = [
      this.port.listen("microphone-capture-error", ({ payload }) => current() && this.fail(payload.message)),
    ];
    if (onFrame) {
      listening.push(
        this.port.listen("microphone-frame", ({ payload }) => current() && this.receive(payload, onFrame)),
      );
    }
    const unlisteners = await Promise.all(listening);
    if (!current()) {
      unlisteners.forEach((unlisten) => unlisten());
      throw new DOMException(MICROPHONE_CANCELLED, "AbortError");
    }
    this.unlisteners = unlisteners;
  }

  private detach(): void {
    this.unlisteners.forEach((unlisten) => unlisten());
    this.unlisteners = [];
  }

  private receive(payload: string, onFrame: (frame: Uint8Array) => void): void {
    const frame = decodeAudioFrame(payload);
    if (frame.length > 0) onFrame(frame);
  }

  private fail(message: string): void {
    this.generation++;
    this.detach();
    this.callbacks.onError(new Error(message));
  }
}
