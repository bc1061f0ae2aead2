// Past meetings: the local database, the service's meetings, the meeting
// view, and the review built on them (debrief, practice, search, trainer).
export { MeetingLink, LiveBadge } from "./meetings/MeetingLink";
export { MeetingsPage } from "./meetings/MeetingsPage";
export { localeOf } from "./meetings/displayTitle";
export { rowLabels } from "./meetings/meetingRows";
export { useMeetings } from "./meetings/useMeetings";
export { MemorySearch } from "./review/MemorySearch";
export { TrainerPage } from "./review/TrainerPage";
export { useLegacyHistoryMigration } from "./useLegacyHistoryMigration";
export { MeetingView } from "./view/MeetingView";
export { type HistoryDatabase, openHistoryDatabase } from "./db/database";
export {
  createSystemPrompt,
  deleteSystemPrompt,
  listSystemPrompts,
  type SystemPrompt,
  type SystemPromptChanges,
  updateSystemPrompt,
} from "./db/systemPrompts";
export {
  type LocalScreenRevisionInput,
  saveLocalScreenRevision,
  type ScreenRevision,
  type ScreenRevisionChange,
  type ScreenTaskSource,
} from "./db/screenRevision";
export { deleteAllConversations } from "./db/conversations";
