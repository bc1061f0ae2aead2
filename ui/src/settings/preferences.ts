// Preferences kept in local storage that the settings pages change: the language
// spoken in calls, the windows' disguise, meeting prompts, automatic hints and
// the microphone's part in answers. A preference the native side must know is
// sent first and stored only once the native side took it, so a refusal leaves
// the stored choice in force.
import { AUTO_SUGGEST_KEY, autoSuggestEnabled } from "../hints";
import {
  CANDIDATE_ENABLED_KEY,
  candidateContextEnabled,
  readTranscriptionLanguage,
  TRANSCRIPTION_LANGUAGE_KEY,
  TRANSCRIPTION_LANGUAGES,
  type TranscriptionLanguage,
} from "../live";
import type { NativePort } from "../shell/bridge";
import { readItem, writeItem } from "../shell/storage";

export { autoSuggestEnabled, candidateContextEnabled, readTranscriptionLanguage, TRANSCRIPTION_LANGUAGES };
export type { TranscriptionLanguage };

export const DISGUISE_KEY = "quillora_disguise_preset";
export const DISGUISE_PRESETS = ["plain", "notion", "vscode", "chrome", "slack", "docs"] as const;
export type DisguisePreset = (typeof DISGUISE_PRESETS)[number];

export const MEETING_INVITE_KEY = "quillora_meeting_invite";

const isOneOf = <T extends string>(options: readonly T[], value: string | null): value is T =>
  value !== null && (options as readonly string[]).includes(value);

export function storeTranscriptionLanguage(language: TranscriptionLanguage): void {
  writeItem(TRANSCRIPTION_LANGUAGE_KEY, language);
}

export function readDisguisePreset(): DisguisePreset {
  const stored = readItem(DISGUISE_KEY);
  return isOneOf(DISGUISE_PRESETS, stored) ? stored : "plain";
}

export const meetingInviteEnabled = () => readItem(MEETING_INVITE_KEY) === "1";

export function storeAutoSuggest(enabled: boolean): void {
  writeItem(AUTO_SUGGEST_KEY, enabled ? "1" : "0");
}

export function storeCandidateContext(enabled: boolean): void {
  writeItem(CANDIDATE_ENABLED_KEY, String(enabled));
}

/** True when the native side took the choice and it was stored; a refusal is logged. */
async function sendThenStore(send: Promise<unknown>, store: () => void, failure: string): Promise<boolean> {
  try {
    await send;
  } catch (error) {
    console.error(failure, error);
    return false;
  }
  store();
  return true;
}

export const applyDisguise = (port: NativePort, preset: DisguisePreset) =>
  sendThenStore(
    port.invoke("set_window_disguise", { preset }),
    () => writeItem(DISGUISE_KEY, preset),
    "Failed to apply the window disguise:",
  );

export const applyMeetingInvite = (port: NativePort, enabled: boolean) =>
  sendThenStore(
    port.invoke("set_meeting_invite_enabled", { enabled }),
    () => writeItem(MEETING_INVITE_KEY, enabled ? "1" : "0"),
    "Failed to switch meeting prompts:",
  );

/** The native side forgets these between runs: each window sends them again when it starts. */
export function resendStoredPreferences(port: NativePort): void {
  port
    .invoke("set_meeting_invite_enabled", { enabled: meetingInviteEnabled() })
    .catch((error) => console.error("Failed to switch meeting prompts:", error));
  // A window created after the choice has its own title until told again.
  const preset = readItem(DISGUISE_KEY);
  if (isOneOf(DISGUISE_PRESETS, preset)) {
    port
      .invoke("set_window_disguise", { preset })
      .catch((error) => console.error("Failed to apply the window disguise:", error));
  }
}
