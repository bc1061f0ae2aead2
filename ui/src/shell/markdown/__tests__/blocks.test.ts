import { describe, expect, it } from "vitest";
import { type Block, BlockSplitter } from "../blocks";

/** Feeds `text` one character at a time, as a stream would, and returns the last split. */
function streamed(text: string): Block[] {
  const splitter = new BlockSplitter();
  let blocks: Block[] = [];
  for (let end = 1; end <= text.length; end++) {
    blocks = splitter.split(text.slice(0, end));
    expect(texts(blocks).join("")).toBe(text.slice(0, end));
  }
  return blocks;
}

const texts = (blocks: Block[]) => blocks.map((block) => block.text);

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
    expect(texts(streamed(blocks.join("")))).toEqual(blocks);
  });

  it("cuts a text with definitions too, and gives each block the definitions from other blocks it refers to", () => {
    const text = [
      "See [the  Docs][d] and [e].\n\n",
      "A claim[^1].\n\n",
      "> [e]: https://e.example\n\n",
      "[d]: https://first.example 'Title'\n[D]: https://second.example\n\n",
      "[^1]: A note\n    on two lines.\n\n",
      "Unrelated [x].",
    ].join("");
    expect(streamed(text)).toEqual([
      {
        text: "See [the  Docs][d] and [e].\n\n",
        definitions: "[d]: https://first.example 'Title'\n\n[e]: https://e.example",
      },
      { text: "A claim[^1].\n\n", definitions: "[^1]:" },
      { text: "> [e]: https://e.example\n\n", definitions: "" },
      { text: "[d]: https://first.example 'Title'\n", definitions: "" },
      // A second definition of a label loses to the first, in a block as in the whole text.
      { text: "[D]: https://second.example\n\n", definitions: "[d]: https://first.example 'Title'" },
      { text: "[^1]: A note\n    on two lines.\n\n", definitions: "" },
      { text: "Unrelated [x].", definitions: "" },
    ]);
  });

  it("starts over for a text that does not continue the last one", () => {
    const splitter = new BlockSplitter();
    splitter.split("[d]: https://example.com\n\nOld\n");
    expect(texts(splitter.split("New\n\nText"))).toEqual(["New\n\n", "Text"]);
  });
});
