// The app's one Markdown dialect: GitHub tables and lists, math, and highlighted code. Rendering
// and the block splitter parse with the same remark plugins, so both see the same blocks.
import rehypeHighlight from "rehype-highlight";
import rehypeKatex, { type Options as KatexOptions } from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import type { PluggableList } from "unified";

// Single dollars are money in a conversation ("$5 and $10"), so inline math takes two: $$x^2$$.
export const remarkPlugins: PluggableList = [remarkGfm, [remarkMath, { singleDollarTextMath: false }]];

// The text comes from a model: KaTeX may not make links, pictures, classes, ids or styles
// (\href, \url, \includegraphics, \htmlClass ...), and sizes and macro expansion stay bounded.
const katexOptions: KatexOptions = { trust: false, strict: "ignore", maxSize: 50, maxExpand: 500 };

// Code is highlighted in lowlight's common set of 37 languages, and only where the block names
// its language: guessing would cost time on every piece of a stream.
export const rehypePlugins: PluggableList = [
  [rehypeKatex, katexOptions],
  [rehypeHighlight, { detect: false }],
];
