import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Markdown } from "../Markdown";

afterEach(cleanup);

describe("Markdown", () => {
  it("renders headings, lists, tables and code", () => {
    const { container } = render(
      <Markdown text={"## Summary\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```ts\nconst x = 1;\n```"} />,
    );
    expect(container.querySelector("h2")?.textContent).toBe("Summary");
    expect(container.querySelectorAll("li")).toHaveLength(2);
    expect(container.querySelector("td")?.textContent).toBe("1");
    expect(container.querySelector("pre code")?.textContent).toBe("const x = 1;\n");
  });

  it("shows the text's own HTML as text, never as elements", () => {
    const { container } = render(
      <Markdown text={'Hi <img src=x onerror="alert(1)"> <script>alert(2)</script> <b>bold</b>'} />,
    );
    expect(container.querySelector("img, script, b")).toBeNull();
    expect(container.textContent).toContain("<b>bold</b>");
  });

  it("typesets math between double dollars, inline and as a block, and leaves single dollars as text", () => {
    const { container } = render(<Markdown text={"Area $$\\pi r^2$$ costs $5 and $10.\n\n$$\n\\sum_{i=1}^n i\n$$"} />);
    expect(container.querySelector("p .katex annotation")?.textContent).toBe("\\pi r^2");
    expect(container.querySelector(".katex-display annotation")?.textContent).toBe("\\sum_{i=1}^n i");
    expect(container.querySelector("p")?.textContent).toContain("costs $5 and $10.");
  });

  it.each([
    ["a registered language by its alias", "```py\ndef f(): return 1\n```", "def"],
    ["a registered language by its name", "```typescript\nconst x = 1;\n```", "const"],
  ])("highlights %s", (_, text, keyword) => {
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelector("pre code .hljs-keyword")?.textContent).toBe(keyword);
  });

  it("shows code in a language it does not know as plain text", () => {
    const { container } = render(<Markdown text={"```cobol\nDISPLAY 'HI'.\n```"} />);
    expect(container.querySelector("pre code")?.textContent).toBe("DISPLAY 'HI'.\n");
    expect(container.querySelector("pre code span")).toBeNull();
  });

  it.each([
    ["\\href", "$$\\href{javascript:alert(1)}{x}$$"],
    ["\\url", "$$\\url{javascript:alert(1)}$$"],
    ["\\includegraphics", "$$\\includegraphics{https://example.com/x.png}$$"],
    ["\\htmlClass", "$$\\htmlClass{planted}{x}$$"],
    ["\\htmlId", "$$\\htmlId{planted}{x}$$"],
    ["\\htmlData", "$$\\htmlData{planted=1}{x}$$"],
    ["\\htmlStyle", "$$\\htmlStyle{background:url(https://example.com/t)}{x}$$"],
    ["a display block with \\href", "$$\n\\href{javascript:alert(1)}{x}\n$$"],
    ["HTML inside math", "$$<img src=x onerror=alert(1)>$$"],
    ["a Markdown link to javascript:", "[x](javascript:alert(1))"],
  ])("lets no link, picture, class, id or style into the page through %s", (_, text) => {
    const { container } = render(<Markdown text={text} />);
    expect(
      container.querySelector(
        "[href^='javascript' i], img, [src], #planted, .planted, [data-planted], [style*='url(']",
      ),
    ).toBeNull();
    expect(container.textContent).not.toBe("");
  });
});
