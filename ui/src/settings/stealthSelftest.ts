// The capture-protection self-test: the native side photographs the screen with
// the panel unprotected and protected and says whether the panel showed. The
// last answer is kept so the settings and the bug-report details can show it.
import { readJson, writeItem } from "../shell/storage";

export const SELFTEST_KEY = "quillora.stealth_selftest";

const STATUSES = ["hidden", "captured", "inconclusive"] as const;
export type SelftestStatus = (typeof STATUSES)[number];

export type SelftestResult = {
  status: SelftestStatus;
  /**
   * Why an inconclusive test proves nothing: "no_permission", "unsupported", "control_not_visible",
   * "other_display" (the panel is off the display the test photographs), "capture_failed".
   */
  reason: string | null;
  os_version: string;
  method: string;
  checked_at: string;
};

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** The result as the native side answers it; null for anything without a known status. */
export function parseSelftest(value: unknown): SelftestResult | null {
  if (!value || typeof value !== "object") return null;
  const answer = value as Record<string, unknown>;
  const status = STATUSES.find((known) => known === answer.status);
  if (!status) return null;
  return {
    status,
    reason: typeof answer.reason === "string" && answer.reason ? answer.reason : null,
    os_version: text(answer.os_version),
    method: text(answer.method),
    checked_at: text(answer.checked_at),
  };
}

export const readStoredSelftest = () => parseSelftest(readJson(SELFTEST_KEY));

export function storeSelftest(result: SelftestResult): void {
  writeItem(SELFTEST_KEY, JSON.stringify(result));
}

// What an inconclusive test says, with what the user can do about it.
const INCONCLUSIVE: Record<string, string> = {
  no_permission: "noPermission",
  unsupported: "unsupported",
  control_not_visible: "panelHidden",
  other_display: "otherDisplay",
  capture_failed: "captureFailed",
};

/** The key under "settings.audioPage.selftest." that tells the result. */
export function selftestMessage(result: SelftestResult): string {
  if (result.status !== "inconclusive") return result.status;
  return (result.reason && INCONCLUSIVE[result.reason]) || "failed";
}

/** One line for a bug report: the status, with the reason of an inconclusive test. */
export const describeSelftest = (result: SelftestResult) =>
  result.reason ? `${result.status} (${result.reason})` : result.status;
