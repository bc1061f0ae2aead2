// What the panel shows for every combination of the capture, the call and the
// answer: a variant, its status line, a footer that says what to do or what
// became of the answer, the main button's action and a way out of a failure.
// Failures outrank transient states, which outrank the answer and plain
// listening, so a call that ended in an error keeps saying why until it is
// restarted.
import type { RenderState } from "../hints";

export type PanelFlags = {
  capturing: boolean;
  /** The capture is starting. */
  starting: boolean;
  /** The account is still being checked. */
  checkingAccess: boolean;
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
  /** The answer shown, if any. */
  answer: { state: RenderState; corrected: boolean } | null;
  thinking: boolean;
  late: boolean;
  updateFailed: boolean;
  misheard: boolean;
  /** A reply of the user was saved a moment ago. */
  candidateAnswerSaved: boolean;
  /** The meeting watch noticed a call in another program a moment ago. */
  meetingDetected: boolean;
  /** The last call's service session could not be ended (tried again at the next start). */
  endFailed: boolean;
};

export type PanelVariant =
  | "idle"
  | "blocked"
  | "error"
  | "offline"
  | "paused"
  | "provisional"
  | "committed"
  | "corrected"
  | "pending"
  | "listening";

export type StatusKey = `overlay.hint.status.${
  | "audioGap"
  | "audioUnavailable"
  | "candidateAnswerSaved"
  | "captureStartFailed"
  | "checkingAccess"
  | "connecting"
  | "endFailed"
  | "late"
  | "listening"
  | "meetingDetected"
  | "misheard"
  | "noAudioAccess"
  | "noAudioFrames"
  | "offline"
  | "paused"
  | "pending"
  | "quiet"
  | "ready"
  | "serverError"
  | "streamFailed"
  | "sttUnavailable"
  | "updateFailed"
  | "updateRequired"
  | "waitingAudio"}`;

export type FooterKey =
  | `overlay.hint.footer.${
      | "answerKept"
      | "captureStartFailed"
      | "corrected"
      | "grantAudioHint"
      | "noAudioFramesHint"
      | "provisional"
      | "serverError"
      | "streamFailed"
      | "sttUnavailable"
      | "updateRequired"}`
  | `overlay.autoSuggest.${"audioStalled" | "streamFailed"}`;

/** What the panel offers to get out of a failure. */
export type Recovery = "restartCapture" | "grantAudio" | "openUpdate";
export type PrimaryAction = "none" | "start" | "pause" | "resume";

export type PanelView = {
  variant: PanelVariant;
  /** The panel shows more than its bar. */
  expanded: boolean;
  statusKey: StatusKey;
  footerKey?: FooterKey;
  /** The system's own message behind a failure, shown as is. */
  detail?: string;
  primary: PrimaryAction;
  recovery?: Recovery;
  secondary?: Recovery;
};

type Rule = {
  when: (flags: PanelFlags) => boolean;
  variant: PanelVariant;
  statusKey: StatusKey;
  footerKey?: FooterKey;
  detail?: (flags: PanelFlags) => string | null;
  recovery?: Recovery;
  secondary?: Recovery;
};

const errorText = (flags: PanelFlags) => flags.error;

// In order of precedence: the first rule that holds decides.
const FAILURES: Rule[] = [
  { when: (f) => f.checkingAccess && !f.capturing, variant: "idle", statusKey: "overlay.hint.status.checkingAccess" },
  { when: (f) => f.starting, variant: "idle", statusKey: "overlay.hint.status.connecting" },
  {
    when: (f) => f.setupRequired,
    variant: "blocked",
    statusKey: "overlay.hint.status.noAudioAccess",
    footerKey: "overlay.hint.footer.grantAudioHint",
    recovery: "grantAudio",
  },
  {
    when: (f) => f.captureError !== null,
    variant: "error",
    statusKey: "overlay.hint.status.captureStartFailed",
    footerKey: "overlay.hint.footer.captureStartFailed",
    detail: (f) => f.captureError,
    recovery: "restartCapture",
    secondary: "grantAudio",
  },
  {
    when: (f) => f.updateRequired,
    variant: "blocked",
    statusKey: "overlay.hint.status.updateRequired",
    footerKey: "overlay.hint.footer.updateRequired",
    detail: errorText,
    recovery: "openUpdate",
  },
  {
    when: (f) => f.sttUnavailable,
    variant: "error",
    statusKey: "overlay.hint.status.sttUnavailable",
    footerKey: "overlay.hint.footer.sttUnavailable",
    detail: errorText,
  },
  {
    when: (f) => f.error !== null,
    variant: "error",
    statusKey: "overlay.hint.status.serverError",
    footerKey: "overlay.hint.footer.serverError",
    detail: errorText,
  },
  {
    when: (f) => f.noAudioFrames,
    variant: "blocked",
    statusKey: "overlay.hint.status.noAudioFrames",
    footerKey: "overlay.hint.footer.noAudioFramesHint",
  },
  {
    when: (f) => f.streamFailed,
    variant: "error",
    statusKey: "overlay.hint.status.streamFailed",
    footerKey: "overlay.autoSuggest.streamFailed",
  },
  {
    when: (f) => f.stalled,
    variant: "error",
    statusKey: "overlay.hint.status.audioUnavailable",
    footerKey: "overlay.autoSuggest.audioStalled",
    recovery: "restartCapture",
  },
  {
    when: (f) => f.reconnecting,
    variant: "offline",
    statusKey: "overlay.hint.status.offline",
    footerKey: "overlay.hint.footer.streamFailed",
  },
  { when: (f) => f.paused, variant: "paused", statusKey: "overlay.hint.status.paused" },
];

// While listening, in order: the first that holds is the status line.
const LISTENING: [(flags: PanelFlags) => boolean, StatusKey][] = [
  [(f) => f.awaitingAudio, "overlay.hint.status.waitingAudio"],
  [(f) => f.connecting, "overlay.hint.status.connecting"],
  [(f) => f.audioGap, "overlay.hint.status.audioGap"],
  [(f) => f.late, "overlay.hint.status.late"],
  [(f) => f.updateFailed, "overlay.hint.status.updateFailed"],
  [(f) => f.misheard, "overlay.hint.status.misheard"],
  [(f) => f.candidateAnswerSaved && !f.thinking, "overlay.hint.status.candidateAnswerSaved"],
  [(f) => f.quiet, "overlay.hint.status.quiet"],
];

function primaryOf(flags: PanelFlags): PrimaryAction {
  if (flags.starting || (flags.checkingAccess && !flags.capturing)) return "none";
  if (!flags.capturing) return "start";
  return flags.paused ? "resume" : "pause";
}

function listeningView(flags: PanelFlags): Pick<PanelView, "variant" | "statusKey" | "footerKey"> {
  const statusKey = LISTENING.find(([holds]) => holds(flags))?.[1] ?? "overlay.hint.status.listening";
  const { answer } = flags;
  if (answer?.state === "provisional")
    return { variant: "provisional", statusKey, footerKey: "overlay.hint.footer.provisional" };
  if (answer?.corrected) return { variant: "corrected", statusKey, footerKey: "overlay.hint.footer.corrected" };
  if (answer)
    return {
      variant: "committed",
      statusKey,
      ...(flags.updateFailed && { footerKey: "overlay.hint.footer.answerKept" as const }),
    };
  if (flags.thinking && !flags.late) return { variant: "pending", statusKey: "overlay.hint.status.pending" };
  return { variant: "listening", statusKey };
}

export function panelView(flags: PanelFlags): PanelView {
  const primary = primaryOf(flags);
  const rule = FAILURES.find((candidate) => candidate.when(flags));
  if (rule) {
    const { variant, statusKey, footerKey, recovery, secondary } = rule;
    const detail = rule.detail?.(flags);
    return {
      variant,
      expanded: flags.capturing || variant === "blocked" || variant === "error",
      statusKey,
      primary,
      ...(footerKey && { footerKey }),
      ...(detail && { detail }),
      ...(recovery && { recovery }),
      ...(secondary && { secondary }),
    };
  }
  if (!flags.capturing) {
    const statusKey = flags.endFailed
      ? "overlay.hint.status.endFailed"
      : flags.meetingDetected
        ? "overlay.hint.status.meetingDetected"
        : "overlay.hint.status.ready";
    return { variant: "idle", expanded: flags.answer !== null, statusKey, primary };
  }
  return { ...listeningView(flags), expanded: true, primary };
}
