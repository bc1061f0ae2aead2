// The microphone channel's status, mirrored to local storage so that the other
// window (settings) can show it. Problems the user must act on stay visible at
// any age; a passing state is believed only while it is fresh, because a
// window that stopped writing (closed, crashed) leaves its last state behind.
import { readItem, readJson, writeItem } from "../shell/storage";

export type CandidateStatus =
  "idle" | "connecting" | "active" | "reconnecting" | "paused" | "denied" | "failed" | "unsupported" | "off";

export const CANDIDATE_ENABLED_KEY = "quillora.candidate_context.enabled";
export const CANDIDATE_STATUS_KEY = "quillora.candidate_context.status";
export const CANDIDATE_STATUS_FRESH_MS = 3000;

const STATUSES: readonly string[] = [
  "idle",
  "connecting",
  "active",
  "reconnecting",
  "paused",
  "denied",
  "failed",
  "unsupported",
  "off",
] satisfies CandidateStatus[];
const LASTING: readonly CandidateStatus[] = ["denied", "failed", "unsupported"];

type StatusRecord = { status: CandidateStatus; at: number };

export function candidateContextEnabled(): boolean {
  return readItem(CANDIDATE_ENABLED_KEY) === "true";
}

export function writeCandidateStatus(status: CandidateStatus, now = Date.now()): void {
  const record: StatusRecord = { status, at: now };
  writeItem(CANDIDATE_STATUS_KEY, JSON.stringify(record));
}

/** The status to show: "off" when the setting is disabled, "idle" when nothing fresh or lasting is stored. */
export function readCandidateStatus(now = Date.now()): CandidateStatus {
  if (!candidateContextEnabled()) return "off";
  const record = readJson<StatusRecord>(CANDIDATE_STATUS_KEY);
  const status = record?.status;
  if (typeof status !== "string" || !STATUSES.includes(status)) return "idle";
  if (LASTING.includes(status)) return status;
  const fresh = typeof record?.at === "number" && now - record.at < CANDIDATE_STATUS_FRESH_MS;
  return fresh ? status : "idle";
}
