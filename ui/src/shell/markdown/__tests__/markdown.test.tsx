import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../bridge";
import { fakeNative, type FakeTransport } from "../../testing/fakeTransport";
import { fencedCode } from "../code";
import { loadMarkdownRenderer, Markdown, MAX_SHOWN_LENGTH } from "../Markdown";

// Answers render as Markdown once its renderer has loaded, as the overlay has it after its first paint.
beforeAll(() => loadMarkdownRenderer());

afterEach(cleanup);

const show = (text: string) => render(<Markdown text={text} />);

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

describe("Markdown links", () => {
  let native: FakeTransport;
  beforeEach(() => {
    const { transport, port } = fakeNative({ "plugin:opener|open_url": () => null });
    native = transport;
    installBridge(port);
  });
  const opened = () => native.argsOf("plugin:opener|open_url").map((args) => args.url);

  it.each([
    ["a web address", "https://docs.example/search?q=what%20they%20said"],
    ["a mail address", "mailto:team@example.com?subject=Hi"],
  ])("shows %s in full and opens it only once the user agrees", async (_, address) => {
    show(`Read [the docs](${address}).`);
    fireEvent.click(screen.getByRole("button", { name: "the docs" }));
    expect(opened()).toEqual([]);
    expect(screen.getByRole("dialog").textContent).toContain(address);

    fireEvent.click(screen.getByTestId("markdown-link-open"));
    await Promise.resolve();
    expect(opened()).toEqual([address]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens nothing when the user cancels", async () => {
    show("<https://example.com/x>");
    fireEvent.click(screen.getByRole("button", { name: "https://example.com/x" }));
    fireEvent.click(screen.getByTestId("markdown-link-cancel"));
    await Promise.resolve();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opened()).toEqual([]);
  });

  it("opens a mail link with only its subject and body, as the dialog shows it", async () => {
    show("[write](mailto:x@y.example?attach=/etc/passwd&subject=Hi&bcc=z@w.example)");
    fireEvent.click(screen.getByRole("button", { name: "write" }));
    expect(screen.getByRole("dialog").textContent).toContain("mailto:x@y.example?subject=Hi");
    fireEvent.click(screen.getByTestId("markdown-link-open"));
    await Promise.resolve();
    expect(opened()).toEqual(["mailto:x@y.example?subject=Hi"]);
  });

  it.each([
    ["a host behind a user name", "[docs](https://docs.example@evil.example/?q=secret)"],
    ["a relative link", "[settings](/account)"],
    ["a link into the page", "[top](#top)"],
    ["a link to this origin's page", "[query](?view=1)"],
    ["a reference to a relative link", "[settings][s]\n\n[s]: /account"],
  ])("shows %s as text that leads nowhere", (_, text) => {
    const before = window.location.href;
    const { container } = show(text);
    expect(container.querySelector("a, button")).toBeNull();
    fireEvent.click(container.querySelector(".markdown-link-refused")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(window.location.href).toBe(before);
    expect(opened()).toEqual([]);
  });

  it("puts no anchor in the page for any link, so the window's own link handling never follows one", () => {
    const { container } = show(
      "[a](https://a.example) <https://b.example> www.c.example d@e.example [f][g] footnote[^1]\n\n[g]: https://g.example\n\n[^1]: Note",
    );
    expect(container.querySelector("a")).toBeNull();
    expect(container.querySelectorAll(".markdown-link")).toHaveLength(5);
  });
});

describe("Markdown pictures and footnotes", () => {
  it.each([
    ["a picture", "![a chart of sales](https://tracker.example/pixel.png)", "a chart of sales"],
    [
      "a picture without a description, by its address",
      "![](https://tracker.example/pixel.png)",
      "https://tracker.example/pixel.png",
    ],
    ["a picture by reference", "![chart][c]\n\n[c]: https://tracker.example/c.png", "chart"],
    ["a picture inside a link", "[![logo](https://x.example/l.png)](https://x.example)", "logo"],
  ])("shows %s as its text and loads nothing", (_, text, shown) => {
    const { container } = show(text);
    expect(container.querySelector("img, [src], picture, image")).toBeNull();
    expect(container.textContent).toBe(shown);
  });

  it("shows a footnote where it is written and its call as its label, with no link or id", () => {
    const { container } = show("A claim[^src].\n\n[^src]: From the call.\n\nAfter.");
    expect(container.querySelector("p sup")?.textContent).toBe("src");
    expect(container.querySelector(".markdown-footnote")?.textContent).toBe("srcFrom the call.");
    expect(container.querySelector(".markdown > :last-child")?.textContent).toBe("After.");
    expect(container.querySelector("a, [id], section")).toBeNull();
  });
});

describe("Markdown length", () => {
  it("shows at most the longest text it shows, and marks the cut", () => {
    const line = "word ".repeat(19) + "\n";
    const { container } = show(line.repeat(Math.ceil((MAX_SHOWN_LENGTH * 1.5) / line.length)));
    const cut = screen.getByTestId("markdown-cut");
    expect(cut.textContent).toMatch(/^… /u);
    expect(container.textContent!.length - cut.textContent!.length).toBeLessThanOrEqual(MAX_SHOWN_LENGTH);
  });

  it("never cuts a character in two", () => {
    const { container } = show("a".repeat(MAX_SHOWN_LENGTH - 1) + "😀".repeat(10));
    expect(container.querySelector("p")?.textContent).toBe("a".repeat(MAX_SHOWN_LENGTH - 1));
  });

  it("leaves a text within the limit whole and unmarked", () => {
    show("a".repeat(MAX_SHOWN_LENGTH));
    expect(screen.queryByTestId("markdown-cut")).toBeNull();
  });
});

describe("fencedCode", () => {
  it.each([
    ["a backtick", "py`thon", "language-py"],
    ["a fence of its own", "js```", "language-js"],
    ["spaces and attributes", 'c++ {title="x"}', "language-c++"],
    ["markup", "<b>", null],
    ["nothing", "", null],
  ])("keeps code one block whose language name holds %s", (_, language, className) => {
    const code = "x = [link](https://e.example) *not emphasis*\n```\ny = 2";
    const { container } = render(<Markdown text={fencedCode(code, language)} />);
    expect(container.querySelectorAll(".markdown > *")).toHaveLength(1);
    expect(container.querySelector("pre code")?.textContent).toBe(`${code}\n`);
    expect(container.querySelector("pre code")?.getAttribute("class") ?? null).toBe(className && `hljs ${className}`);
  });
});
