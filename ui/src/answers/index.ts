// Answers: one service call streams every generated text; the live call's
// hints and answers, their re-wordings, what the service learns of them, and
// how an answer is shown.
export { AnswerView } from "./AnswerView";
export { type RefineAction } from "./answerRequest";
export { type AnswerVersions, shownVersion } from "./answerVersions";
export { type LiveAnswerRequest, type LiveAnswerResult } from "./liveAnswer";
export {
  isInvalidLiveSource,
  type LiveSourceBinding,
  type ProfileFactSource,
  type QuestionSource,
  resolveLiveSource,
} from "./liveSources";
export { isSignInRequired, SIGN_IN_REQUIRED } from "./answerCall";
export { isAbortError } from "./errors";
export { ModelChoice } from "./ModelChoice";
export { recordObservation, VisibleAnswerObservations } from "./observations";
export { ACKNOWLEDGEMENT_WORDS, ShownHintRecorder } from "./shownHints";
export { useLiveAnswer } from "./useLiveAnswer";
