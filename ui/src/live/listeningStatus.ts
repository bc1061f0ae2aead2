// What the panel's status line says about listening, from the capture and
// transcription flags. Failures outrank transient states, which outrank plain
// listening, so a call that ended in an error keeps saying why until it is
// restarted.

export type LiveFlags = {
  listening: boolean;
  connecting: boolean;
  reconnecting: boolean;
  paused: boolean;
  awaitingAudio: boolean;
  /** Frames were lost while connecting; the caller keeps this on for 3 s. */
  audioGap: boolean;
  stalled: boolean;
  noAudioFrames: boolean;
  quiet: boolean;
  streamFailed: boolean;
  updateRequired: boolean;
  sttUnavailable: boolean;
  /** The system refused audio access: capture needs setting up first. */
  setupRequired: boolean;
  /** The message of a capture that failed to start or broke off. */
  captureError: string | null;
  /** The last error text of the call (the service's own wording). */
  error: string | null;
};

export type StatusKey = `overlay.hint.status.${
  | "audioGap"
  | "audioUnavailable"
  | "captureStartFailed"
  | "connecting"
  | "listening"
  | "noAudioAccess"
  | "noAudioFrames"
  | "offline"
  | "paused"
  | "quiet"
  | "ready"
  | "serverError"
  | "streamFailed"
  | "sttUnavailable"
  | "updateRequired"
  | "waitingAudio"}`;

export type HintKey =
  | `overlay.hint.footer.${"grantAudioHint" | "noAudioFramesHint" | "streamFailed" | "sttUnavailable" | "updateRequired"}`
  | `overlay.autoSuggest.${"audioStalled" | "streamFailed"}`;

export type StatusTone = "idle" | "active" | "warning" | "error";

/** What the panel offers to get out of a failure. */
export type Recovery = "restartCapture" | "grantAudio" | "openUpdate";

export type ListeningStatus = {
  statusKey: StatusKey;
  tone: StatusTone;
  /** A dictionary line under the status that says what to do. */
  hintKey?: HintKey;
  /** The system's own message behind a failure, shown as is. */
  detail?: string;
  recovery?: Recovery;
};

type Rule = {
  when: (flags: LiveFlags) => boolean;
  statusKey: StatusKey;
  tone: StatusTone;
  hintKey?: HintKey;
  detail?: (flags: LiveFlags) => string | null;
  recovery?: Recovery;
};

const errorText = (flags: LiveFlags) => flags.error;

// In order of precedence: the first rule that holds decides.
const RULES: Rule[] = [
  {
    when: (f) => f.setupRequired,
    statusKey: "overlay.hint.status.noAudioAccess",
    tone: "warning",
    hintKey: "overlay.hint.footer.grantAudioHint",
    recovery: "grantAudio",
  },
  {
    when: (f) => f.captureError !== null,
    statusKey: "overlay.hint.status.captureStartFailed",
    tone: "error",
    detail: (f) => f.captureError,
    recovery: "restartCapture",
  },
  {
    when: (f) => f.updateRequired,
    statusKey: "overlay.hint.status.updateRequired",
    tone: "warning",
    hintKey: "overlay.hint.footer.updateRequired",
    detail: errorText,
    recovery: "openUpdate",
  },
  {
    when: (f) => f.sttUnavailable,
    statusKey: "overlay.hint.status.sttUnavailable",
    tone: "error",
    hintKey: "overlay.hint.footer.sttUnavailable",
    detail: errorText,
  },
  { when: (f) => f.error !== null, statusKey: "overlay.hint.status.serverError", tone: "error", detail: errorText },
  {
    when: (f) => f.noAudioFrames,
    statusKey: "overlay.hint.status.noAudioFrames",
    tone: "warning",
    hintKey: "overlay.hint.footer.noAudioFramesHint",
  },
  {
    when: (f) => f.streamFailed,
    statusKey: "overlay.hint.status.streamFailed",
    tone: "error",
    hintKey: "overlay.autoSuggest.streamFailed",
  },
  {
    when: (f) => f.stalled,
    statusKey: "overlay.hint.status.audioUnavailable",
    tone: "error",
    hintKey: "overlay.autoSuggest.audioStalled",
    recovery: "restartCapture",
  },
  {
    when: (f) => f.reconnecting,
    statusKey: "overlay.hint.status.offline",
    tone: "warning",
    hintKey: "overlay.hint.footer.streamFailed",
  },
  { when: (f) => f.paused, statusKey: "overlay.hint.status.paused", tone: "idle" },
  { when: (f) => f.awaitingAudio, statusKey: "overlay.hint.status.waitingAudio", tone: "active" },
  { when: (f) => f.connecting, statusKey: "overlay.hint.status.connecting", tone: "active" },
  { when: (f) => f.audioGap, statusKey: "overlay.hint.status.audioGap", tone: "warning" },
  { when: (f) => f.listening && f.quiet, statusKey: "overlay.hint.status.quiet", tone: "active" },
  { when: (f) => f.listening, statusKey: "overlay.hint.status.listening", tone: "active" },
];

const READY: Rule = { when: () => true, statusKey: "overlay.hint.status.ready", tone: "idle" };

export function listeningStatus(flags: LiveFlags): ListeningStatus {
  const { statusKey, tone, hintKey, detail, recovery } = RULES.find((rule) => rule.when(flags)) ?? READY;
  const text = detail?.(flags);
  return { statusKey, tone, ...(hintKey && { hintKey }), ...(text && { detail: text }), ...(recovery && { recovery }) };
}
