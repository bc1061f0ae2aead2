import { describe, expect, it } from "vitest";
import { createI18n } from "../../i18n";
import { type PanelFlags, panelView } from "../panelView";

const calm: PanelFlags = {
  capturing: true,
  starting: false,
  checkingAccess: false,
  listening: true,
  connecting: false,
  reconnecting: false,
  paused: false,
  awaitingAudio: false,
  audioGap: false,
  stalled: false,
  noAudioFrames: false,
  quiet: false,
  streamFailed: false,
  updateRequired: false,
  sttUnavailable: false,
  setupRequired: false,
  captureError: null,
  error: null,
  answer: null,
  thinking: false,
  late: false,
  updateFailed: false,
  misheard: false,
  candidateAnswerSaved: false,
  meetingDetected: false,
  endFailed: false,
};
const flags = (over: Partial<PanelFlags>): PanelFlags => ({ ...calm, ...over });
const shown = { state: "confirmed" as const, corrected: false };

// Each row: the flags, then variant, status, footer and primary action (footer "-" for none).
const TABLE: [string, Partial<PanelFlags>, string, string, string, string][] = [
  ["not listening", { capturing: false, listening: false }, "idle", "ready", "-", "start"],
  [
    "a call started elsewhere",
    { capturing: false, listening: false, meetingDetected: true },
    "idle",
    "meetingDetected",
    "-",
    "start",
  ],
  [
    "the last call's end failed",
    { capturing: false, listening: false, endFailed: true, meetingDetected: true },
    "idle",
    "endFailed",
    "-",
    "start",
  ],
  ["listening again after an end that failed", { endFailed: true }, "listening", "listening", "-", "pause"],
  ["listening to the call it noticed", { meetingDetected: true }, "listening", "listening", "-", "pause"],
  ["checking the account", { capturing: false, checkingAccess: true }, "idle", "checkingAccess", "-", "none"],
  ["starting over a failure", { starting: true, streamFailed: true }, "idle", "connecting", "-", "none"],
  [
    "no audio access",
    { setupRequired: true, captureError: "x" },
    "blocked",
    "noAudioAccess",
    "grantAudioHint",
    "pause",
  ],
  [
    "a capture error over an update",
    { captureError: "x", updateRequired: true },
    "error",
    "captureStartFailed",
    "captureStartFailed",
    "pause",
  ],
  [
    "an update over no recognition",
    { updateRequired: true, sttUnavailable: true },
    "blocked",
    "updateRequired",
    "updateRequired",
    "pause",
  ],
  [
    "no recognition over a server error",
    { sttUnavailable: true, error: "x" },
    "error",
    "sttUnavailable",
    "sttUnavailable",
    "pause",
  ],
  [
    "a server error over no audio",
    { error: "Decoder busy", noAudioFrames: true },
    "error",
    "serverError",
    "serverError",
    "pause",
  ],
  [
    "no audio over a failed stream",
    { noAudioFrames: true, streamFailed: true },
    "blocked",
    "noAudioFrames",
    "noAudioFramesHint",
    "pause",
  ],
  [
    "a failed stream over stalled",
    { streamFailed: true, stalled: true },
    "error",
    "streamFailed",
    "streamFailed",
    "pause",
  ],
  [
    "a failure after the call ended",
    { capturing: false, streamFailed: true },
    "error",
    "streamFailed",
    "streamFailed",
    "start",
  ],
  [
    "stalled over reconnecting",
    { stalled: true, reconnecting: true },
    "error",
    "audioUnavailable",
    "audioStalled",
    "pause",
  ],
  ["reconnecting over paused", { reconnecting: true, paused: true }, "offline", "offline", "streamFailed", "resume"],
  ["paused over an answer", { paused: true, answer: shown }, "paused", "paused", "-", "resume"],
  [
    "a draft",
    { answer: { state: "provisional", corrected: false } },
    "provisional",
    "listening",
    "provisional",
    "pause",
  ],
  [
    "a corrected answer",
    { answer: { state: "confirmed", corrected: true } },
    "corrected",
    "listening",
    "corrected",
    "pause",
  ],
  [
    "an answer whose update failed",
    { answer: shown, updateFailed: true },
    "committed",
    "updateFailed",
    "answerKept",
    "pause",
  ],
  [
    "an answer while waiting for audio",
    { answer: shown, awaitingAudio: true, late: true },
    "committed",
    "waitingAudio",
    "-",
    "pause",
  ],
  ["thinking", { thinking: true }, "pending", "pending", "-", "pause"],
  ["thinking too long", { thinking: true, late: true }, "listening", "late", "-", "pause"],
  ["a misheard question", { misheard: true, quiet: true }, "listening", "misheard", "-", "pause"],
  [
    "the user's reply saved",
    { candidateAnswerSaved: true, quiet: true },
    "listening",
    "candidateAnswerSaved",
    "-",
    "pause",
  ],
  ["a gap over late", { audioGap: true, late: true }, "listening", "audioGap", "-", "pause"],
  ["a quiet call", { quiet: true }, "listening", "quiet", "-", "pause"],
  ["listening", {}, "listening", "listening", "-", "pause"],
];

describe("the panel's view", () => {
  it.each(TABLE)("%s", (_, over, variant, status, footer, primary) => {
    const view = panelView(flags(over));
    expect(view).toMatchObject({ variant, statusKey: `overlay.hint.status.${status}`, primary });
    expect(view.footerKey?.split(".").at(-1) ?? "-").toBe(footer);
  });

  it("passes on the system's own message and the ways out of a failure", () => {
    expect(panelView(flags({ captureError: "Output device was removed" }))).toMatchObject({
      detail: "Output device was removed",
      recovery: "restartCapture",
      secondary: "grantAudio",
    });
    expect(panelView(flags({ updateRequired: true, error: "Client 0.1.0 is older than 0.2.0" }))).toMatchObject({
      detail: "Client 0.1.0 is older than 0.2.0",
      recovery: "openUpdate",
    });
    expect(panelView(flags({}))).not.toHaveProperty("detail");
  });

  it("names only texts both dictionaries have", () => {
    const i18n = createI18n("ru");
    for (const [, over] of TABLE) {
      const { statusKey, footerKey } = panelView(flags(over));
      for (const key of [statusKey, footerKey].filter((key) => key !== undefined)) {
        for (const language of ["ru", "en"]) {
          expect(typeof i18n.getResource(language, "translation", key), `${language} ${key}`).toBe("string");
        }
      }
    }
  });
});
