// Hints during a call: what the other side says gathers into thoughts, the
// questions among them are answered on their own (a draft while the question
// is still spoken, then the confirmed answer), small talk never.
export { type HistoryEntry, type HistoryView } from "./answerHistory";
export { type RenderState } from "./draftGenerator";
export { AUTO_SUGGEST_KEY, autoSuggestEnabled, type HeardLine, INITIAL_COPILOT_STATE } from "./copilot";
export { type CopilotResult, useCopilot } from "./useCopilot";
export { answerBody, panelText } from "./panelText";
export { useRevealedText } from "./useRevealedText";
export { type CodePanel } from "./codeTask";
export { type DesignOffer, type DesignPanel } from "./designTask";
export { answerMarker } from "./taskRules";
