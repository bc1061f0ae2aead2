// Synthetic audio for the live tests: 16 kHz float32 mono, like the native frames.
export const SAMPLE_RATE = 16000;

/** A deterministic generator of uniform numbers in [0, 1). */
export function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export type VoiceShape = { pitchHz: number; syllableMs: number; seed: number; amplitude?: number };

/**
 * Something like speech: syllables of random length, each with its own pitch glide, loudness and
 * harmonic colour (a crude formant), over a little breath noise.
 */
export function voice(seconds: number, { pitchHz, syllableMs, seed, amplitude = 0.3 }: VoiceShape): Float32Array {
  const random = seeded(seed);
  const samples = new Float32Array(Math.round(seconds * SAMPLE_RATE));
  let phase = 0;
  let at = 0;
  while (at < samples.length) {
    const length = Math.round(((syllableMs * (0.6 + 0.8 * random())) / 1000) * SAMPLE_RATE);
    const startPitch = pitchHz * (0.8 + 0.4 * random());
    const endPitch = pitchHz * (0.8 + 0.4 * random());
    const loudness = 0.4 + 0.6 * random();
    const colour = Array.from({ length: 6 }, () => random());
    for (let i = 0; i < length && at + i < samples.length; i++) {
      const progress = i / length;
      phase += (2 * Math.PI * (startPitch + (endPitch - startPitch) * progress)) / SAMPLE_RATE;
      let tone = 0;
      for (let harmonic = 1; harmonic <= colour.length; harmonic++) {
        tone += (colour[harmonic - 1] * Math.sin(harmonic * phase)) / harmonic;
      }
      const envelope = Math.sin(Math.PI * progress);
      samples[at + i] = amplitude * (loudness * envelope * tone * 0.6 + 0.02 * (random() * 2 - 1));
    }
    at += length;
  }
  return samples;
}

export function noise(seconds: number, amplitude: number, seed: number): Float32Array {
  const random = seeded(seed);
  return Float32Array.from({ length: Math.round(seconds * SAMPLE_RATE) }, () => amplitude * (random() * 2 - 1));
}

export function bytesOf(samples: Float32Array): Uint8Array {
  return new Uint8Array(samples.slice().buffer);
}

export function base64Of(samples: Float32Array): string {
  return btoa(String.fromCharCode(...bytesOf(samples)));
}
