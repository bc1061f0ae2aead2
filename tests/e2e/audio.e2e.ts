// The real app captures what the computer plays: a sentence played into the
// default output of the private sound server (PulseAudio, or PipeWire through
// pipewire-pulse) reaches the overlay as 16 kHz "audio-frame" events.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { overlayReady, recordEvents, recordedEvents, startApp, stopDriver, waitFor, type AppSession } from "./harness";

let app: AppSession;

beforeEach(async () => {
  app = await startApp();
  await overlayReady(app);
});

afterEach(async () => {
  await app.invoke("stop_system_audio_capture").catch(() => undefined);
  await app.close();
});

afterAll(stopDriver);

function decodeFrame(payload: unknown): Float32Array {
  const bytes = Buffer.from(payload as string, "base64");
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

/** The sample rate of the sound server's default output, in Hz. */
function outputRate(): number {
  const name = execFileSync("pactl", ["get-default-sink"], { encoding: "utf8" }).trim();
  const line = execFileSync("pactl", ["list", "short", "sinks"], { encoding: "utf8" })
    .split("\n")
    .find((sink) => sink.split("\t")[1] === name);
  return Number(/(\d+)Hz/.exec(line ?? "")?.[1]);
}

/** Seconds of 10 ms windows at 16 kHz whose level is that of speech. */
function speechSeconds(samples: Float32Array): number {
  let windows = 0;
  for (let at = 0; at + 160 <= samples.length; at += 160) {
    let energy = 0;
    for (let i = at; i < at + 160; i++) energy += samples[i] * samples[i];
    if (Math.sqrt(energy / 160) >= 0.01) windows++;
  }
  return windows / 100;
}

describe("system audio", () => {
  it("lists the server's outputs and turns played speech into 16 kHz frames", async () => {
    const outputs = await app.invoke<{ id: string; name: string; is_default: boolean }[]>("get_output_devices");
    expect(outputs.map((device) => device.name)).toEqual(["CI_Speakers", "CI_Speakers_2", "CI_Microphone_Feed"]);
    expect(await app.invoke("check_system_audio_access_v2")).not.toBe("denied");

    await recordEvents(app);
    await app.invoke("start_system_audio_capture", { deviceId: "default" });
    await app.invoke("set_audio_streaming", { enabled: true });
    await waitFor(async () => (await recordedEvents(app, "audio-frame")).length > 10 || undefined);

    const wav = join(mkdtempSync(join(tmpdir(), "quillora-speech-")), "speech.wav");
    execFileSync("espeak-ng", ["-w", wav, "what is a hash map"]);
    execFileSync("paplay", [wav]);
    await new Promise((resolve) => setTimeout(resolve, 400));

    // Each frame is 1024 samples at the output's own rate (44.1 kHz on PulseAudio, 48 kHz on PipeWire), at 16 kHz.
    const rate = outputRate();
    const frameLengths = [Math.floor((1024 * 16000) / rate), Math.ceil((1024 * 16000) / rate)];
    const frames = (await recordedEvents(app, "audio-frame")).map((event) => decodeFrame(event.payload));
    for (const frame of frames) expect(frameLengths).toContain(frame.length);
    const samples = new Float32Array(frames.reduce((total, frame) => total + frame.length, 0));
    let at = 0;
    for (const frame of frames) {
      samples.set(frame, at);
      at += frame.length;
    }
    expect(speechSeconds(samples)).toBeGreaterThan(0.5);

    await app.invoke("stop_system_audio_capture");
    const count = (await recordedEvents(app, "audio-frame")).length;
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect((await recordedEvents(app, "audio-frame")).length).toBe(count);
  });
});
