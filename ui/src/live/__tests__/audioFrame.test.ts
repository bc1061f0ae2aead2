import { describe, expect, it } from "vitest";
import { decodeAudioFrame, samplesOf } from "../audioFrame";
import { bytesOf } from "./signals";

describe("audio frames", () => {
  it("decode base64 into the frame's bytes and anything else into nothing", () => {
    const base64Of = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
    expect(decodeAudioFrame(base64Of([0, 0, 128, 191, 255]))).toEqual(new Uint8Array([0, 0, 128, 191, 255]));
    expect(decodeAudioFrame("%%%")).toEqual(new Uint8Array(0));
  });

  it("read as little-endian float32 samples at any offset", () => {
    const bytes = bytesOf(Float32Array.of(0.5, -1));
    const shifted = new Uint8Array(bytes.length + 1);
    shifted.set(bytes, 1);
    expect([...samplesOf(shifted.subarray(1))]).toEqual([0.5, -1]);
    expect([...samplesOf(bytes)]).toEqual([0.5, -1]);
  });
});
