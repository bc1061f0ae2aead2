import { describe, expect, it } from "vitest";
import { createI18n } from "../../i18n";
import { type LiveFlags, listeningStatus } from "../listeningStatus";

const calm: LiveFlags = {
  listening: false,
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
};
const flags = (over: Partial<LiveFlags>): LiveFlags => ({ ...calm, ...over });
const status = (key: string) => `overlay.hint.status.${key}`;

describe("the listening status", () => {
  it.each<[string, Partial<LiveFlags>, string, string]>([
    ["nothing going on", {}, "ready", "idle"],
    ["listening", { listening: true }, "listening", "active"],
    ["a quiet call", { listening: true, quiet: true }, "quiet", "active"],
    ["a gap over quiet", { listening: true, quiet: true, audioGap: true }, "audioGap", "warning"],
    ["connecting over a gap", { listening: true, audioGap: true, connecting: true }, "connecting", "active"],
    [
      "waiting for audio over connecting",
      { listening: true, connecting: true, awaitingAudio: true },
      "waitingAudio",
      "active",
    ],
    ["paused over waiting", { listening: true, awaitingAudio: true, paused: true }, "paused", "idle"],
    ["reconnecting over paused", { listening: true, paused: true, reconnecting: true }, "offline", "warning"],
    [
      "an error over reconnecting",
      { listening: true, reconnecting: true, error: "Decoder busy" },
      "serverError",
      "error",
    ],
    ["a server error over no audio", { noAudioFrames: true, error: "Decoder busy" }, "serverError", "error"],
    ["a failed stream over stalled", { stalled: true, streamFailed: true }, "streamFailed", "error"],
    ["no audio over a failed stream", { streamFailed: true, noAudioFrames: true }, "noAudioFrames", "warning"],
    ["no recognition over no audio", { noAudioFrames: true, sttUnavailable: true }, "sttUnavailable", "error"],
    ["an update over no recognition", { sttUnavailable: true, updateRequired: true }, "updateRequired", "warning"],
    [
      "a capture error over an update",
      { updateRequired: true, captureError: "No output device" },
      "captureStartFailed",
      "error",
    ],
    ["setup over a capture error", { captureError: "Access denied", setupRequired: true }, "noAudioAccess", "warning"],
    ["a failure after the call ended", { listening: false, streamFailed: true }, "streamFailed", "error"],
  ])("%s → %s", (_, over, key, tone) => {
    expect(listeningStatus(flags(over))).toMatchObject({ statusKey: status(key), tone });
  });

  it("passes on the system's own message where the state has one", () => {
    expect(listeningStatus(flags({ captureError: "Output device was removed", error: "other" }))).toEqual({
      statusKey: status("captureStartFailed"),
      tone: "error",
      detail: "Output device was removed",
      recovery: "restartCapture",
    });
    expect(listeningStatus(flags({ updateRequired: true, error: "Client 0.1.0 is older than 0.2.0" }))).toEqual({
      statusKey: status("updateRequired"),
      tone: "warning",
      hintKey: "overlay.hint.footer.updateRequired",
      detail: "Client 0.1.0 is older than 0.2.0",
      recovery: "openUpdate",
    });
    expect(listeningStatus(flags({ listening: true }))).toEqual({ statusKey: status("listening"), tone: "active" });
  });

  it("names only texts both dictionaries have", () => {
    const everyState: Partial<LiveFlags>[] = [
      {},
      { listening: true },
      { listening: true, quiet: true },
      { audioGap: true },
      { connecting: true },
      { awaitingAudio: true },
      { paused: true },
      { reconnecting: true },
      { error: "x" },
      { stalled: true },
      { streamFailed: true },
      { noAudioFrames: true },
      { sttUnavailable: true },
      { updateRequired: true },
      { captureError: "x" },
      { setupRequired: true },
    ];
    const i18n = createI18n("ru");
    for (const over of everyState) {
      const { statusKey, hintKey } = listeningStatus(flags(over));
      for (const key of [statusKey, hintKey].filter((key) => key !== undefined)) {
        for (const language of ["ru", "en"]) {
          expect(typeof i18n.getResource(language, "translation", key), `${language} ${key}`).toBe("string");
        }
      }
    }
  });
});
