// Cuts a growing Markdown text into its top-level blocks, so that a stream re-renders only the
// block that is still growing. The cuts come from the same parser that renders the text, so a
// block never ends inside a fenced code block, a $$ math block or a list with blank lines.
import { normalizeIdentifier } from "micromark-util-normalize-identifier";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { remarkPlugins } from "./plugins";

const parser = unified().use(remarkParse).use(remarkPlugins).freeze();

/**
 * A top-level block, and the link and footnote definitions from other blocks that it refers to:
 * a reference is a link only where its definition is known, so a block is rendered with these
 * written before it. They render nothing themselves.
 */
export type Block = { text: string; definitions: string };

type Definition = { key: string; source: string };
type Part = { text: string; labels: ReadonlySet<string>; definitions: Definition[] };

type TreeNode = {
  type: string;
  identifier?: string;
  position?: { start: { offset?: number }; end: { offset?: number } };
  children?: readonly TreeNode[];
};

/**
 * Remembers the blocks that are settled, so each new piece parses only the text after them. A
 * block is settled once the block after it has a whole line: block structure is decided line by
 * line, so nothing written later can move its end. Until then the cut is tentative ("2" may still
 * become "2." and continue a list) and the blocks around it may merge again.
 */
export class BlockSplitter {
  private last = "";
  private settled: Part[] = [];
  private settledLength = 0;

  /** The blocks of `text`; their texts joined give `text` back. A text that does not continue the last one starts over. */
  split(text: string): Block[] {
    if (!text.startsWith(this.last)) this.reset();
    this.last = text;
    const tail = text.slice(this.settledLength);
    const tree: TreeNode = parser.parse(tail);
    const children = tree.children ?? [];
    const starts = [0, ...children.slice(1).map((node) => lineStart(tail, node.position?.start.offset ?? 0))];
    const definitions = definitionsIn(tree, tail);
    const parts = starts
      .map((start, i) => part(tail, start, starts[i + 1] ?? tail.length, definitions))
      .filter((block) => block.text);
    const unsettled = parts.at(-1)?.text.includes("\n") ? 1 : 2;
    for (const block of parts.slice(0, Math.max(0, parts.length - unsettled))) {
      this.settled.push(block);
      this.settledLength += block.text.length;
    }
    return lend([...this.settled, ...parts.slice(Math.max(0, parts.length - unsettled))]);
  }

  private reset() {
    this.last = "";
    this.settled = [];
    this.settledLength = 0;
  }
}

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

// A label as the parser keys definitions (mdast identifiers are the normalised label in lower case).
const normalised = (label: string) => normalizeIdentifier(label).toLowerCase();

// Anything in brackets may be a reference; one that is not costs only an unused definition.
const BRACKETED = /\[((?:[^[\]\\]|\\[\s\S])*)\]/gu;
const FOOTNOTE_HEAD = /^\[\^(?:[^[\]\\]|\\[\s\S])*\]:/u;

/** The definitions anywhere in `tree` (quotes and lists included) by offset, each as the text that defines it again. */
function definitionsIn(tree: TreeNode, text: string): (Definition & { offset: number })[] {
  const found: (Definition & { offset: number })[] = [];
  const visit = (node: TreeNode) => {
    const start = node.position?.start.offset ?? 0;
    if (node.type === "definition") {
      found.push({ key: node.identifier ?? "", source: text.slice(start, node.position?.end.offset), offset: start });
    } else if (node.type === "footnoteDefinition") {
      // Knowing the name is enough: the note itself shows only in its own block.
      const head = FOOTNOTE_HEAD.exec(text.slice(start))?.[0];
      if (head) found.push({ key: `^${node.identifier}`, source: head, offset: start });
    }
    node.children?.forEach(visit);
  };
  visit(tree);
  return found;
}

function part(text: string, start: number, end: number, definitions: (Definition & { offset: number })[]): Part {
  const own = text.slice(start, end);
  return {
    text: own,
    labels: new Set([...own.matchAll(BRACKETED)].map((match) => normalised(match[1]))),
    definitions: definitions
      .filter(({ offset }) => offset >= start && offset < end)
      .map(({ key, source }) => ({ key, source })),
  };
}

/** Each block with the definitions it refers to from other blocks; the first definition of a label wins, as in the whole text. */
function lend(parts: Part[]): Block[] {
  const first = new Map<string, { source: string; owner: Part }>();
  for (const owner of parts) {
    for (const { key, source } of owner.definitions) if (!first.has(key)) first.set(key, { source, owner });
  }
  return parts.map((block) => ({
    text: block.text,
    definitions: [...block.labels]
      .flatMap((label) => {
        const found = first.get(label);
        return found && found.owner !== block ? [found.source] : [];
      })
      .join("\n\n"),
  }));
}
