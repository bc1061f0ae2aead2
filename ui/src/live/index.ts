// Listening to a call: capture control, the live transcription of the call's
// audio (and of the user's microphone), and what the panel says about it.
export { type CaptureState } from "./captureControl";
export { type CandidateReply } from "./candidateChannel";
export {
  CANDIDATE_ENABLED_KEY,
  type CandidateStatus,
  candidateContextEnabled,
  readCandidateStatus,
} from "./candidateStatus";
export { readCurrentSession } from "./currentSession";
export { samplesOf } from "./audioFrame";
export { levelDb } from "./micVadDetector";
export { type MicrophoneChoice, MicrophoneSource } from "./microphoneSource";
export {
  type ConversationMode,
  INITIAL_LIVE_STATE,
  type LiveSource,
  type LiveState,
  type SessionBinding,
} from "./liveSession";
export { type SessionEndTask } from "./sessionEnd";
export {
  readTranscriptionLanguage,
  TRANSCRIPTION_LANGUAGE_KEY,
  TRANSCRIPTION_LANGUAGES,
  type TranscriptionLanguage,
} from "./transcriptionSocket";
export { type FinalInfo } from "./utteranceTracker";
export { useCaptureControl } from "./useCaptureControl";
export { type LiveTranscription, useLiveTranscription } from "./useLiveTranscription";
