// Markdown that grows while it streams in: the text is cut into top-level blocks and every block
// that is complete keeps its rendered output, so a new piece re-renders only the last block.
import { useMemo, useState } from "react";
import { BlockSplitter } from "./blocks";
import { CutMark, MarkdownBlock, shownPart } from "./Markdown";

export function StreamingMarkdown({ text, streaming, testId }: { text: string; streaming: boolean; testId?: string }) {
  const [splitter] = useState(() => new BlockSplitter());
  const shown = shownPart(text);
  const blocks = useMemo(() => splitter.split(shown), [splitter, shown]);
  return (
    <div className="markdown" data-testid={testId} aria-busy={streaming}>
      {blocks.map((block, index) => (
        // Earlier blocks keep their place as the text grows, so the place is the identity.
        <MarkdownBlock key={index} source={block.text} definitions={block.definitions} />
      ))}
      {shown !== text && <CutMark />}
    </div>
  );
}
