// The system details a bug report carries: one "name: value" line each, with
// "—" for whatever could not be learned.
import type { NativePort } from "../shell/bridge";
import { describeSelftest, readStoredSelftest, type SelftestResult } from "./stealthSelftest";

export type DiagnosticFacts = {
  version: string | null;
  commit: string | null;
  os: string | null;
  language: string | null;
  updatePhase: string | null;
  systemAudioAccess: string | null;
  selftest: SelftestResult | null;
};

const UNKNOWN = "—";

const known = (value: string | null) => (value && value !== "unknown" ? value : null);

export function diagnosticLines(facts: DiagnosticFacts): string[] {
  const version = known(facts.version);
  const app = version && facts.commit ? `${version} (${facts.commit})` : version;
  const lines: [string, string | null][] = [
    ["app", app],
    ["os", known(facts.os)],
    ["ui", known(facts.language)],
    ["update", known(facts.updatePhase)],
    ["system audio access", known(facts.systemAudioAccess)],
    ["window protection self-test", facts.selftest && describeSelftest(facts.selftest)],
  ];
  return lines.map(([name, value]) => `${name}: ${value ?? UNKNOWN}`);
}

// A fact that cannot be read is simply not known.
const settled = <T>(answer: Promise<T>, pick: (value: T) => unknown) =>
  answer.then(pick, () => null).then((value) => (typeof value === "string" && value ? value : null));

/** Reads what the native side and this window know; never fails. */
export async function collectDiagnostics(port: NativePort, language: string): Promise<DiagnosticFacts> {
  const selftest = readStoredSelftest();
  const [version, commit, updatePhase, systemAudioAccess] = await Promise.all([
    settled(port.invoke("get_app_version"), (value) => value),
    settled(port.invoke("get_build_commit"), (value) => value),
    settled(port.invoke("update_status"), (status) => (status as { phase?: unknown } | null)?.phase),
    settled(port.invoke("check_system_audio_access_v2"), (value) => value),
  ]);
  // The self-test names the system exactly; before one ran, the web view's platform is the best guess.
  const os = known(selftest?.os_version ?? null) ?? (navigator.platform || null);
  return { version, commit, os, language, updatePhase, systemAudioAccess, selftest };
}
