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
});
