// Whether a screen task asks what code prints or where its bug is ("output"),
// rather than to solve what is shown ("auto"), from the user's comment.

export type ScreenTaskType = "output" | "auto";

// prettier-ignore
const OUTPUT_PATTERNS: readonly RegExp[] = [
  /что\s+(?:\S+\s+)*?(?:выведет|вернёт|вернет|напечатает)/u,
  /будет\s+(?:\S+\s+)*?(?:выведено|в\s+консоли|на\s+экране)/u,
  /(?<![\p{L}\p{N}])вывод(?:ом)?(?![\p{L}\p{N}])/u,
  /(?<![\p{L}\p{N}])найди(?:те)?\s+(?:\S+\s+)*?(?:баг|ошибк)/u,
  /(?<![\p{L}\p{N}])где\s+(?:\S+\s+)*?(?:баг|ошибка)/u,
  /(?<![\p{L}\p{N}])баг(?:и|а)?(?![\p{L}\p{N}])/u,
  /почему\s+(?:\S+\s+)*?(?:не\s+работает|падает|зависает)/u,
  /(?<![\p{L}\p{N}])что\s+не\s+так(?![\p{L}\p{N}])/u,
  /what\s+(?:does\s+)?(?:the\s+code|this|it)\s+(?:prints?|outputs?|returns?|logs?)/u,
  /\b(?:output|bug)\b/u,
  /\bfind\s+the\s+bug\b/u,
  /\bwhat(?:'s|\s+is)\s+wrong\b/u,
];

export function screenTaskType(comment: string): ScreenTaskType {
  const text = comment.toLowerCase();
  return OUTPUT_PATTERNS.some((pattern) => pattern.test(text)) ? "output" : "auto";
}
