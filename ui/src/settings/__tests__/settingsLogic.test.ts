import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../account";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { deleteMyData } from "../dataDeletion";
import { collectDiagnostics, type DiagnosticFacts, diagnosticLines } from "../diagnostics";
import { meterLevel } from "../microphoneTest";
import { readDisguisePreset, readTranscriptionLanguage } from "../preferences";
import { parseSelftest, type SelftestResult, selftestMessage } from "../stealthSelftest";

let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  logged = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => logged.mockRestore());

describe("stored preferences", () => {
  it.each([
    [null, "auto"],
    ["ru", "ru"],
    ["en", "en"],
    ["auto", "auto"],
    ["de", "auto"],
    ["EN", "auto"],
  ])("reads the call language %s as %s", (stored, language) => {
    if (stored !== null) localStorage.setItem("quillora_transcription_language", stored);
    expect(readTranscriptionLanguage()).toBe(language);
  });

  it.each([
    [null, "plain"],
    ["vscode", "vscode"],
    ["Slack", "plain"],
  ])("reads the disguise %s as %s", (stored, preset) => {
    if (stored !== null) localStorage.setItem("quillora_disguise_preset", stored);
    expect(readDisguisePreset()).toBe(preset);
  });
});

const result = (status: string, reason: string | null = null): SelftestResult =>
  ({
    status,
    reason,
    os_version: "Debian GNU/Linux 12",
    method: "screencapture",
    checked_at: "1767225600",
  }) as SelftestResult;

describe("the protection self-test's answer", () => {
  it.each([
    ["a hidden panel", result("hidden"), result("hidden")],
    ["an empty reason", { ...result("captured"), reason: "" }, result("captured")],
    [
      "missing texts",
      { status: "inconclusive", reason: "no_permission" },
      { ...result("inconclusive", "no_permission"), os_version: "", method: "", checked_at: "" },
    ],
    ["an unknown status", { ...result("hidden"), status: "visible" }, null],
    ["no object", "hidden", null],
    ["nothing", null, null],
  ])("reads %s", (_, answer, parsed) => {
    expect(parseSelftest(answer)).toEqual(parsed);
  });

  it.each([
    ["hidden", null, "hidden"],
    ["captured", null, "captured"],
    ["inconclusive", "no_permission", "noPermission"],
    ["inconclusive", "unsupported", "unsupported"],
    ["inconclusive", "control_not_visible", "panelHidden"],
    ["inconclusive", "other_display", "otherDisplay"],
    ["inconclusive", "capture_failed", "captureFailed"],
    ["inconclusive", "cosmic_rays", "failed"],
    ["inconclusive", null, "failed"],
  ])("tells %s (%s) as %s", (status, reason, message) => {
    expect(selftestMessage(result(status, reason))).toBe(message);
  });
});

const facts = (known: Partial<DiagnosticFacts>): DiagnosticFacts => ({
  version: null,
  commit: null,
  os: null,
  language: null,
  updatePhase: null,
  systemAudioAccess: null,
  selftest: null,
  ...known,
});

describe("the bug-report details", () => {
  it("names every fact, the commit beside the version and the reason beside the self-test", () => {
    const lines = diagnosticLines(
      facts({
        version: "0.1.7",
        commit: "3052722abcde",
        os: "Debian GNU/Linux 12",
        language: "en",
        updatePhase: "up_to_date",
        systemAudioAccess: "granted",
        selftest: result("inconclusive", "no_permission"),
      }),
    );
    expect(lines).toEqual([
      "app: 0.1.7 (3052722abcde)",
      "os: Debian GNU/Linux 12",
      "ui: en",
      "update: up_to_date",
      "system audio access: granted",
      "window protection self-test: inconclusive (no_permission)",
    ]);
  });

  it.each([
    ["nothing known", facts({}), ["app: —", "os: —", "ui: —", "update: —", "system audio access: —"]],
    [
      "values that say they are unknown",
      facts({ version: "unknown", os: "unknown", systemAudioAccess: "unknown", commit: "3052722abcde" }),
      ["app: —", "os: —", "ui: —", "update: —", "system audio access: —"],
    ],
    [
      "a version without its commit",
      facts({ version: "0.1.7", selftest: result("hidden") }),
      ["app: 0.1.7", "os: —", "ui: —", "update: —", "system audio access: —"],
    ],
  ])("shows a dash for what is not known: %s", (_, known, first) => {
    expect(diagnosticLines(known).slice(0, 5)).toEqual(first);
  });

  it("takes the system from the last self-test, and nothing from commands that fail", async () => {
    localStorage.setItem("quillora.stealth_selftest", JSON.stringify(result("hidden")));
    const fail = () => {
      throw new Error("not now");
    };
    const { port } = fakeNative({
      get_app_version: () => "0.1.7",
      get_build_commit: fail,
      update_status: () => ({ phase: "checking", currentVersion: "0.1.7" }),
      check_system_audio_access_v2: fail,
    });
    expect(await collectDiagnostics(port, "ru")).toEqual({
      version: "0.1.7",
      commit: null,
      os: "Debian GNU/Linux 12",
      language: "ru",
      updatePhase: "checking",
      systemAudioAccess: null,
      selftest: result("hidden"),
    });
  });
});

describe("the microphone meter", () => {
  const frame = (value: number, samples = 1024) => new Uint8Array(new Float32Array(samples).fill(value).buffer);

  it.each([
    ["silence", frame(0), 0],
    ["-20 dB", frame(0.1), 2 / 3],
    ["-60 dB", frame(0.001), 0],
    ["full scale", frame(1), 1],
    ["clipping", frame(-2), 1],
    ["an empty frame", new Uint8Array(0), 0],
  ])("shows %s", (_, samples, level) => {
    expect(meterLevel(samples)).toBeCloseTo(level, 3);
  });
});

describe("deleting the user's data", () => {
  const service = (answer: () => Promise<unknown>) => {
    const paths: string[] = [];
    const call = (async (path: string) => {
      paths.push(path);
      return answer();
    }) as ServiceCall;
    return { call, paths };
  };
  const done = async () => 3;
  const broken = async () => {
    throw new Error("database is locked");
  };

  it.each([
    ["both places", async () => ({ deleted: true }), done, "both"],
    ["the service refusing", () => Promise.reject(new Error("Request failed")), done, "partial"],
    ["the service not confirming", async () => ({ deleted: false }), done, "partial"],
    ["the database failing", async () => ({ deleted: true }), broken, "partial"],
    ["both failing", async () => ({}), broken, "failed"],
  ])("signed in, with %s", async (_, answer, deleteLocal, outcome) => {
    const { call, paths } = service(answer);
    expect(await deleteMyData(call, deleteLocal)).toBe(outcome);
    expect(paths).toEqual(["/api/account/delete-data"]);
  });

  it.each([
    ["deleted", done, "local"],
    ["failing", broken, "failed"],
  ])("signed out, deletes only here: the database %s", async (_, deleteLocal, outcome) => {
    expect(await deleteMyData(null, deleteLocal)).toBe(outcome);
  });
});
