// Screen tasks: the region picker over a monitor, the frames held for a long
// task, and the task being solved from the picture.
export { readCapturedShot, type CapturedShot, type ShotStyle } from "./capturedShot";
export { RegionPicker } from "./RegionPicker";
export { SolutionCard } from "./SolutionCard";
export { parseSolutionCard, type SolutionCard as SolutionCardData } from "./solutionCard";
export { type RevisionSave, saveRevision } from "./revisionSave";
export {
  MAX_CLARIFICATION_CHARACTERS,
  SCREEN_TASK_EPISODE_BASE,
  type ScreenTask,
  type ScreenTaskInput,
  ScreenTaskManager,
  shownText,
  type ShotRequest,
} from "./screenTaskManager";
export { useScreenShots } from "./useScreenShots";
