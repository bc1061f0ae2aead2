// Cuts a growing Markdown text into its top-level blocks, so that a stream re-renders only the
// block that is still growing. The cuts come from the same parser that renders the text, so a
// block never ends inside a fenced code block, a $$ math block or a list with blank lines.
import remarkParse from "remark-parse";
import { unified } from "unified";
import { remarkPlugins } from "./plugins";

const parser = unified().use(remarkParse).use(remarkPlugins).freeze();

/**
 * Remembers the blocks that are settled, so each new piece parses only the text after them. A
 * block is settled once the block after it has a whole line: block structure is decided line by
 * line, so nothing written later can move its end. Until then the cut is tentative ("2" may still
 * become "2." and continue a list) and the blocks around it may merge again.
 */
export class BlockSplitter {
  private last = "";
  private settled: string[] = [];
  private settledText = "";
  // A link or footnote definition reaches into other blocks: such a text is rendered as one.
  private whole = false;

  /** The blocks of `text`; joined they give `text` back. A text that does not continue the last one starts over. */
  split(text: string): string[] {
    if (!text.startsWith(this.last)) this.reset();
    this.last = text;
    if (this.whole) return [text];
    const tail = text.slice(this.settledText.length);
    const tree = parser.parse(tail);
    if (hasDefinition(tree)) {
      this.whole = true;
      return [text];
    }
    const cuts = tree.children.slice(1).map((node) => lineStart(tail, node.position?.start.offset ?? 0));
    const blocks = [0, ...cuts].map((start, i) => tail.slice(start, cuts[i] ?? tail.length)).filter(Boolean);
    const unsettled = blocks.at(-1)?.includes("\n") ? 1 : 2;
    for (const block of blocks.slice(0, Math.max(0, blocks.length - unsettled))) {
      this.settled.push(block);
      this.settledText += block;
    }
    return [...this.settled, ...blocks.slice(Math.max(0, blocks.length - unsettled))];
  }

  private reset() {
    this.last = "";
    this.settled = [];
    this.settledText = "";
    this.whole = false;
  }
}

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

type TreeNode = { type: string; children?: readonly TreeNode[] };

function hasDefinition(node: TreeNode): boolean {
  if (node.type === "definition" || node.type === "footnoteDefinition") return true;
  return node.children?.some(hasDefinition) ?? false;
}
