// Text written by the service or a model, shown as Markdown (tables, lists,
// code). Raw HTML in it is shown as text, never parsed into the page, and
// links open only through the app's own navigation rules.
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import "./markdown.css";

const plugins = [remarkGfm];

export function Markdown({ text, testId }: { text: string; testId?: string }) {
  return (
    <div className="markdown" data-testid={testId}>
      <ReactMarkdown remarkPlugins={plugins}>{text}</ReactMarkdown>
    </div>
  );
}
