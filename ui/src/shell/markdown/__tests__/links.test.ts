import { describe, expect, it } from "vitest";
import { openableAddress } from "../links";

describe("openableAddress", () => {
  it.each([
    ["a web address, in full", "https://docs.example/a?q=1#part", "https://docs.example/a?q=1#part"],
    [
      "a web address with an international host, as the host really is",
      "https://аpple.example/",
      "https://xn--pple-43d.example/",
    ],
    ["a plain http address", "http://example.com", "http://example.com/"],
    ["a mail address", "mailto:team@example.com", "mailto:team@example.com"],
    [
      "a mail address with a subject and a body, a plus kept a plus",
      "mailto:a@example.com,b@example.com?Subject=C%2B%2B+job&body=Hi%20there",
      "mailto:a@example.com,b@example.com?subject=C%2B%2B%2Bjob&body=Hi%20there",
    ],
    [
      "a mail address without what it may not carry",
      "mailto:x@y.example?attach=/etc/passwd&cc=z@w.example&subject=Hi",
      "mailto:x@y.example?subject=Hi",
    ],
  ])("opens %s", (_, href, address) => {
    expect(openableAddress(href)).toBe(address);
  });

  it.each([
    ["a host hidden behind a user name", "https://docs.example@evil.example/?q=the%20conversation"],
    ["a user name and password", "https://user:pass@example.com/"],
    ["a relative path", "/account"],
    ["a path into the app", "dashboard?x=1"],
    ["a fragment", "#user-content-fn-1"],
    ["a scheme-relative address", "//evil.example/x"],
    ["a script", "javascript:alert(1)"],
    ["a data address", "data:text/html,<script>alert(1)</script>"],
    ["a file", "file:///etc/passwd"],
    ["an address of the app's own scheme", "quillora://localhost/index.html"],
    ["a mail address with a query hidden in it", "mailto:x@y.example%3Fattach=/etc/passwd"],
    ["a mail link without an address", "mailto:?subject=Hi"],
    ["a mail address with a broken escape", "mailto:x@y.example?subject=%E0%A4%A"],
    ["empty text", ""],
  ])("refuses %s", (_, href) => {
    expect(openableAddress(href)).toBeNull();
  });
});
