// Answers: one service call streams every generated text; the overlay's
// "Answer now", its re-wordings and how an answer is shown.
export { AnswerView } from "./AnswerView";
export { isInvalidLiveSource, type LiveSourceBinding, resolveLiveSource } from "./liveSources";
export { useLiveAnswer } from "./useLiveAnswer";
