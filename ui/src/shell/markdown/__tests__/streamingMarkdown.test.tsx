import { cleanup, render } from "@testing-library/react";
import type { Options } from "react-markdown";
import { beforeAll, afterEach, describe, expect, it, vi } from "vitest";
import { loadMarkdownRenderer, Markdown, StreamingMarkdown } from "..";
import { MAX_SHOWN_LENGTH } from "../Markdown";

// Answers render as Markdown once its renderer has loaded, as the overlay has it after its first paint.
beforeAll(() => loadMarkdownRenderer());

// Every render of a Markdown piece, by its source.
const rendered = vi.hoisted(() => [] as string[]);
vi.mock("react-markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("react-markdown")>();
  const Counted = (props: Options) => {
    rendered.push(String(props.children));
    return <actual.default {...props} />;
  };
  return { ...actual, default: Counted };
});

afterEach(() => {
  cleanup();
  rendered.length = 0;
});

const BLOCKS = [
  "## Plan\n\n",
  "1. Count with a map:\n\n   ```ts\n   const seen = new Map();\n\n   for (const x of xs) seen.set(x, 1);\n   ```\n\n2. Then sort.\n\n",
  "$$\nO(n \\log n)\n\n$$\n\n",
  "| size | time |\n|---|---|\n| 10 | 1 ms |\n\n",
  "<pre>\n\nraw\n</pre>\n\n",
  "That is all.",
];
const ANSWER = BLOCKS.join("");

function pieces(text: string, size: number): string[] {
  return Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));
}

/** The top-level output of a rendered Markdown: elements, and runs of text without the blank between blocks. */
function output(container: HTMLElement): string[] {
  const parts: string[] = [];
  let text = "";
  for (const node of container.querySelector(".markdown")?.childNodes ?? []) {
    if (node instanceof Element) {
      if (text.trim()) parts.push(text.trim());
      text = "";
      parts.push(node.outerHTML);
    } else text += node.textContent;
  }
  if (text.trim()) parts.push(text.trim());
  return parts;
}

describe("StreamingMarkdown", () => {
  it.each([
    ["an answer", ANSWER],
    ["a text with a link definition", "See [the docs][d].\n\n- a\n- b\n\n[d]: https://example.com\n"],
    [
      "a text with footnotes and a definition written before its use",
      "[d]: https://example.com\n\nA claim[^1] and [the docs][d].\n\n> Quoted[^q]\n\n[^1]: A note\n    on two lines.\n\n[^q]: Another.\n",
    ],
  ])("shows %s as it grows exactly as the whole text at each point", (_, text) => {
    const streaming = render(<StreamingMarkdown text="" streaming />);
    let shown = "";
    for (const piece of pieces(text, 9)) {
      shown += piece;
      streaming.rerender(<StreamingMarkdown text={shown} streaming />);
      const whole = render(<Markdown text={shown} />);
      expect(output(streaming.container)).toEqual(output(whole.container));
      whole.unmount();
    }
    streaming.rerender(<StreamingMarkdown text={text} streaming={false} />);
    expect(streaming.container.querySelector(".markdown")?.getAttribute("aria-busy")).toBe("false");
  });

  it("renders each completed block once, and a new piece only the last block", () => {
    const { rerender } = render(<StreamingMarkdown text="" streaming />);
    let shown = "";
    for (const piece of pieces(ANSWER, 5)) {
      shown += piece;
      const before = rendered.length;
      rerender(<StreamingMarkdown text={shown} streaming />);
      // The last block, and at most the one it has just completed.
      expect(rendered.length - before).toBeLessThanOrEqual(2);
    }
    for (const block of BLOCKS.slice(0, -1)) expect(rendered.filter((source) => source === block)).toHaveLength(1);
    rendered.length = 0;
    rerender(<StreamingMarkdown text={`${ANSWER} Thanks.`} streaming />);
    expect(rendered).toEqual(["That is all. Thanks."]);
  });

  it("renders only the last block for a new piece of a text holding definitions and footnotes", () => {
    const head = "See [the docs][d] and a claim[^1].\n\n[d]: https://example.com\n\n[^1]: A note.\n\n";
    const tail = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} of the answer.\n\n`).join("");
    const { container, rerender } = render(<StreamingMarkdown text={head} streaming />);
    rendered.length = 0;
    let shown = head;
    for (const piece of pieces(tail, 7)) {
      shown += piece;
      const before = rendered.length;
      rerender(<StreamingMarkdown text={shown} streaming />);
      const now = rendered.slice(before);
      expect(now.length).toBeLessThanOrEqual(2);
      // The blocks before the paragraphs, definitions included, are never rendered again.
      expect(now.filter((source) => source.includes("See [the docs]") || source.includes("A note."))).toEqual([]);
    }
    expect(container.querySelectorAll(".markdown-link")).toHaveLength(1);
    expect(container.querySelector(".markdown-footnote")?.textContent).toBe("1A note.");
  });

  it("stops at the longest text it shows: pieces beyond it render nothing", () => {
    const paragraph = `${"word ".repeat(99)}end.\n\n`;
    const long = paragraph.repeat(Math.ceil(MAX_SHOWN_LENGTH / paragraph.length));
    const { container, rerender } = render(<StreamingMarkdown text={long} streaming />);
    expect(container.querySelector("[data-testid=markdown-cut]")).not.toBeNull();
    rendered.length = 0;
    rerender(<StreamingMarkdown text={`${long}More text`} streaming />);
    rerender(<StreamingMarkdown text={`${long}More text and more`} streaming />);
    expect(rendered).toEqual([]);
    expect(container.textContent).not.toContain("More");
  });

  it("starts over when the text is replaced by another answer", () => {
    const { container, rerender } = render(<StreamingMarkdown text={ANSWER} streaming={false} />);
    rerender(<StreamingMarkdown text={"# Other\n\nanswer"} streaming={false} />);
    expect(output(container)).toEqual(["<h1>Other</h1>", "<p>answer</p>"]);
  });
});
