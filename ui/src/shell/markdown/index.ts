export { fencedCode } from "./code";
export { loadMarkdownRenderer, Markdown, MAX_SHOWN_LENGTH } from "./Markdown";
export { StreamingMarkdown } from "./StreamingMarkdown";
