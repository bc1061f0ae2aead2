export { Markdown } from "./Markdown";
export { StreamingMarkdown } from "./StreamingMarkdown";
