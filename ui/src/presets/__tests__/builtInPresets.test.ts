import { describe, expect, it } from "vitest";
import { BUILT_IN_PRESET, BUILT_IN_PRESETS, modeOfSystemPrompt } from "../builtInPresets";

const named = (name: string) => BUILT_IN_PRESETS.find((preset) => preset.name === name)!;

describe("the mode of a system prompt", () => {
  it.each([
    ["Кодинг-собес", "coding"],
    ["Поведенческое собеседование", "behavioral"],
    ["Собеседование (общее)", "general"],
    ["Продажи: звонок с клиентом", "sales"],
    ["Рабочий созвон", "meeting"],
  ])("is the mode of the built-in preset “%s”: %s", (name, mode) => {
    expect(modeOfSystemPrompt(named(name).prompt)).toBe(mode);
  });

  it.each([
    ["the default prompt", "You are a helpful AI assistant. Be concise, accurate, and friendly in your responses"],
    ["an empty prompt", ""],
    ["a built-in text with a line added", `${BUILT_IN_PRESET.sales.prompt}\nКороче.`],
    ["a built-in text in other letter case", BUILT_IN_PRESET.meeting.prompt.toUpperCase()],
  ])("is general for %s", (_case, prompt) => {
    expect(modeOfSystemPrompt(prompt)).toBe("general");
  });
});

describe("the built-in texts", () => {
  // The database trims what it stores, and only exact equality tells a mode.
  it.each(BUILT_IN_PRESETS.map((preset) => [preset.name, preset.prompt]))(
    "“%s” survives storing and ends by asking for Russian only",
    (_name, prompt) => {
      expect(prompt).toBe(prompt.trim());
      expect(prompt).toMatch(/Отвечай только на русском языке\.$/);
    },
  );
});
