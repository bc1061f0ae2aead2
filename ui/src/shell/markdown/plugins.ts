// The app's one Markdown dialect: GitHub tables, lists and footnotes, math, and highlighted code.
// Rendering and the block splitter parse with the same remark plugins, so both see the same blocks.
import rehypeHighlight from "rehype-highlight";
import rehypeKatex, { type Options as KatexOptions } from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import type { PluggableList } from "unified";

type MdNode = { type: string; label?: string | null; identifier?: string; children?: MdNode[]; data?: object };

const footnoteCall = (node: MdNode): MdNode => ({
  type: "footnoteCall",
  data: {
    hName: "sup",
    hProperties: { className: ["markdown-footnote-call"] },
    hChildren: [{ type: "text", value: node.label ?? node.identifier }],
  },
});

function placeFootnotes(node: MdNode): void {
  if (!node.children) return;
  node.children = node.children.flatMap((child): MdNode[] => {
    if (child.type === "footnoteReference") return [footnoteCall(child)];
    placeFootnotes(child);
    if (child.type !== "footnoteDefinition") return [child];
    // An empty definition only names a footnote written in another block.
    if (!child.children?.length) return [];
    return [
      {
        type: "footnoteNote",
        children: [footnoteCall(child), ...child.children],
        data: { hName: "div", hProperties: { className: ["markdown-footnote"] } },
      },
    ];
  });
}

/**
 * A footnote is shown where it is written, and its call as its plain label: a block then renders
 * the same on its own as in the whole text, and no in-page link moves the window.
 */
function remarkFootnotesInPlace() {
  return placeFootnotes;
}

// Single dollars are money in a conversation ("$5 and $10"), so inline math takes two: $$x^2$$.
export const remarkPlugins: PluggableList = [
  remarkGfm,
  [remarkMath, { singleDollarTextMath: false }],
  remarkFootnotesInPlace,
];

// The text comes from a model: KaTeX may not make links, pictures, classes, ids or styles
// (\href, \url, \includegraphics, \htmlClass ...), and sizes and macro expansion stay bounded.
const katexOptions: KatexOptions = { trust: false, strict: "ignore", maxSize: 50, maxExpand: 500 };

// Code is highlighted in lowlight's common set of 37 languages, and only where the block names
// its language: guessing would cost time on every piece of a stream.
export const rehypePlugins: PluggableList = [
  [rehypeKatex, katexOptions],
  [rehypeHighlight, { detect: false }],
];
