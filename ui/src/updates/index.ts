// Updates: offering a downloaded one.
export { UpdatePrompt, type UpdateStatus } from "./UpdatePrompt";
