// Markdown that grows while it streams in: the renderer keeps every complete block's output, so a
// new piece re-renders only the last block.
import { CutMark, PlainText, shownPart, useMarkdownRenderer } from "./Markdown";

export function StreamingMarkdown({ text, streaming, testId }: { text: string; streaming: boolean; testId?: string }) {
  const shown = shownPart(text);
  const loaded = useMarkdownRenderer();
  return (
    <div className="markdown" data-testid={testId} aria-busy={streaming}>
      {loaded ? <loaded.StreamingBlocks text={shown} /> : <PlainText text={shown} />}
      {shown !== text && <CutMark />}
    </div>
  );
}
