// Presets: the saved system prompts, the built-in one for each kind of call, and the
// conversation mode the current system prompt stands for.
export { BUILT_IN_PRESETS, type BuiltInPreset, modeOfSystemPrompt, WORK_PRESETS } from "./builtInPresets";
export { PresetsSection } from "./PresetsSection";
export { useConversationMode } from "./useConversationMode";
export { type Presets, PresetsProvider, usePresets } from "./usePresets";
