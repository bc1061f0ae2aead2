// Answers: one service call streams every generated text; the overlay's
// "Answer now", its re-wordings and how an answer is shown.
export { AnswerView } from "./AnswerView";
export { type LiveSourceBinding } from "./liveSources";
export { useLiveAnswer } from "./useLiveAnswer";
