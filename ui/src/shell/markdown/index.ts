export { fencedCode } from "./code";
export { Markdown, MAX_SHOWN_LENGTH } from "./Markdown";
export { StreamingMarkdown } from "./StreamingMarkdown";
