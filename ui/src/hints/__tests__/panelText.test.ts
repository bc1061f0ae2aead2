import { describe, expect, it } from "vitest";
import { answerBody, panelText, REVEAL_ANY_MS, REVEAL_LINE_MS, revealedText } from "../panelText";

describe("the lines of an answer in the panel", () => {
  it.each([
    [
      "Define it\n- give an example\n- name the trade-off\n- more",
      "Define it",
      ["give an example", "name the trade-off"],
    ],
    [
      "#code\n**Two pointers**: walk from both ends\n1. sort\n2) scan",
      "Two pointers: walk from both ends",
      ["sort", "scan"],
    ],
    ["#desi", "", []],
    ["WAIT", "", []],
    ["- WAIT\n---\nUse a `Map`", "Use a Map", []],
    ["  \n\n__Lead__\n• one", "Lead", ["one"]],
  ])("%j → %j, %j", (answer, lead, supports) => {
    expect(panelText(answer)).toEqual({ lead, supports });
  });

  it("reads in full without the line that names its panel", () => {
    expect(answerBody("#code\nTwo pointers\n\n```sh\n#\n```")).toBe("Two pointers\n\n```sh\n#\n```");
  });

  it("keeps every line in the full view", () => {
    expect(panelText("a1\nb2\nc3\nd4", true).supports).toEqual(["b2", "c3", "d4"]);
  });
});

describe("revealing a streaming answer", () => {
  it.each([
    ["first line\nsecond li", 0, "first line"],
    ["first line\nsecond li", REVEAL_LINE_MS, "first line"], // two words: waits for more
    ["first line\nthe second line", REVEAL_LINE_MS - 1, "first line"],
    ["first line\nthe second line", REVEAL_LINE_MS, "first line\nthe second line"],
    ["first line\nse", REVEAL_ANY_MS, "first line\nse"],
    ["no line ended yet", 0, ""],
  ])("%j after %i ms shows %j", (text, ms, shown) => {
    expect(revealedText(text, ms)).toBe(shown);
  });
});
