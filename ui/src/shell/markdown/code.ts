// Code written into Markdown as one fenced block.

// A language name as the fence's info string: a backtick there would end the fence, so only the
// leading run of name characters is kept ("c++", "c#", "objective-c").
const LANGUAGE = /^[\p{L}\p{N}+#._-]*/u;

/** `text` as one fenced code block: its fence is longer than any run of backticks inside. */
export function fencedCode(text: string, language: string): string {
  const longestRun = Math.max(0, ...(text.match(/`+/gu) ?? []).map((run) => run.length));
  const fence = "`".repeat(Math.max(3, longestRun + 1));
  return `${fence}${LANGUAGE.exec(language.trim())![0]}\n${text}\n${fence}`;
}
