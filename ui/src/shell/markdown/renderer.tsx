// The Markdown renderer proper (parser, math, highlighting, the elements drawn for links and
// pictures): the heaviest part of the interface, loaded on its own once a window needs it.
import "katex/dist/katex.min.css";
import { memo, useMemo, useState } from "react";
import ReactMarkdown from "react-markdown";
import { BlockSplitter } from "./blocks";
import { components } from "./elements";
import { rehypePlugins, remarkPlugins } from "./plugins";

/**
 * One piece of Markdown rendered on its own, after the definitions it refers to; memoised, so an
 * unchanged piece is not rendered again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({
  source,
  definitions,
}: {
  source: string;
  definitions: string;
}) {
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
      {definitions ? `${definitions}\n\n${source}` : source}
    </ReactMarkdown>
  );
});

/** A growing text cut into top-level blocks; blocks already complete keep their rendered output. */
export function StreamingBlocks({ text }: { text: string }) {
  const [splitter] = useState(() => new BlockSplitter());
  const blocks = useMemo(() => splitter.split(text), [splitter, text]);
  // Earlier blocks keep their place as the text grows, so the place is the identity.
  return blocks.map((block, index) => (
    <MarkdownBlock key={index} source={block.text} definitions={block.definitions} />
  ));
}
