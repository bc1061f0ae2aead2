// Text written by the service or a model, shown as Markdown (tables, lists, math, highlighted
// code). Raw HTML in it is shown as text, never parsed into the page, and links open only
// through the app's own navigation rules.
import "katex/dist/katex.min.css";
import { memo } from "react";
import ReactMarkdown from "react-markdown";
import "./markdown.css";
import { rehypePlugins, remarkPlugins } from "./plugins";

/** One piece of Markdown rendered on its own; memoised, so an unchanged piece is not rendered again. */
export const MarkdownBlock = memo(function MarkdownBlock({ source }: { source: string }) {
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins}>
      {source}
    </ReactMarkdown>
  );
});

export function Markdown({ text, testId }: { text: string; testId?: string }) {
  return (
    <div className="markdown" data-testid={testId}>
      <MarkdownBlock source={text} />
    </div>
  );
}
