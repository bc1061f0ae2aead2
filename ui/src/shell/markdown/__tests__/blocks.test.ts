import { describe, expect, it } from "vitest";
import { BlockSplitter } from "../blocks";

/** Feeds `text` one character at a time, as a stream would, and returns the last split. */
function streamed(text: string): string[] {
  const splitter = new BlockSplitter();
  let blocks: string[] = [];
  for (let end = 1; end <= text.length; end++) {
    blocks = splitter.split(text.slice(0, end));
    expect(blocks.join("")).toBe(text.slice(0, end));
  }
  return blocks;
}

describe("BlockSplitter", () => {
  it.each([
    ["paragraphs and headings", ["# Plan\n\n", "First.\n\n", "Title\n=====\n\n", "Last"]],
    ["a fenced code block with blank lines", ["Intro\n\n", "```py\na = 1\n\n\nb = 2\n```\n\n", "After\n"]],
    ["a tilde fence holding a backtick fence", ["~~~md\n```\n\nx\n```\n\n~~~\n", "After"]],
    ["a $$ math block with blank lines", ["$$\na\n\n= b\n$$\n\n", "Text"]],
    ["a numbered list with blank lines between items", ["1. one\n\n2. two\n\n10. ten\n\n", "Done."]],
    ["a list item continued after a blank line", ["- a\n\n  more of a\n\n- b\n\n", "End"]],
    ["a table and a quote", ["| a | b |\n|---|---|\n| 1 | 2 |\n\n", "> quoted\n> on\n\n", "Tail"]],
    ["raw HTML that spans blank lines", ["<pre>\n\nx\n</pre>\n\n", "Tail"]],
  ])("cuts %s only between top-level blocks", (_, blocks) => {
    expect(streamed(blocks.join(""))).toEqual(blocks);
  });

  it("keeps a text with link or footnote definitions whole, since they reach into other blocks", () => {
    const text = "See [the docs][d].\n\nA claim[^1].\n\n[d]: https://example.com\n[^1]: A note.\n";
    expect(streamed(text)).toEqual([text]);
  });

  it("starts over for a text that does not continue the last one", () => {
    const splitter = new BlockSplitter();
    splitter.split("[d]: https://example.com\n\nOld\n");
    expect(splitter.split("New\n\nText")).toEqual(["New\n\n", "Text"]);
  });
});
