// The mode sent with every session and answer follows the current system prompt, which the
// settings store re-reads when the dashboard changes it.
import type { ConversationMode } from "../live";
import { useSettings } from "../settings";
import { modeOfSystemPrompt } from "./builtInPresets";

export function useConversationMode(): ConversationMode {
  return modeOfSystemPrompt(useSettings().systemPrompt);
}
