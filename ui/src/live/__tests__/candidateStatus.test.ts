import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  CANDIDATE_ENABLED_KEY,
  CANDIDATE_STATUS_KEY,
  type CandidateStatus,
  readCandidateStatus,
  writeCandidateStatus,
} from "../candidateStatus";

beforeEach(() => localStorage.setItem(CANDIDATE_ENABLED_KEY, "true"));
afterEach(() => localStorage.clear());

describe("the mirrored candidate status", () => {
  it("is stored as {status, at}", () => {
    writeCandidateStatus("active", 1234);
    expect(JSON.parse(localStorage.getItem(CANDIDATE_STATUS_KEY)!)).toEqual({ status: "active", at: 1234 });
  });

  it.each<[CandidateStatus, number, CandidateStatus]>([
    ["active", 2999, "active"],
    ["active", 3000, "idle"],
    ["connecting", 0, "connecting"],
    ["reconnecting", 60_000, "idle"],
    ["paused", 2000, "paused"],
    ["denied", 86_400_000, "denied"],
    ["failed", 86_400_000, "failed"],
    ["unsupported", 86_400_000, "unsupported"],
  ])("written as %s, read %i ms later → %s", (written, ageMs, read) => {
    writeCandidateStatus(written, 10_000);
    expect(readCandidateStatus(10_000 + ageMs)).toBe(read);
  });

  it("reads off while the setting is disabled, whatever was stored", () => {
    writeCandidateStatus("denied", 10_000);
    localStorage.setItem(CANDIDATE_ENABLED_KEY, "false");
    expect(readCandidateStatus(10_000)).toBe("off");
    localStorage.removeItem(CANDIDATE_ENABLED_KEY);
    expect(readCandidateStatus(10_000)).toBe("off");
  });

  it.each([
    ["nothing stored", null],
    ["not JSON", "active"],
    ["an unknown status", JSON.stringify({ status: "listening", at: 10_000 })],
    ["a fresh status without its time", JSON.stringify({ status: "active" })],
  ])("reads idle from %s", (_, stored) => {
    if (stored !== null) localStorage.setItem(CANDIDATE_STATUS_KEY, stored);
    expect(readCandidateStatus(10_000)).toBe("idle");
  });
});
