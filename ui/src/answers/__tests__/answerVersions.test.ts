import { describe, expect, it } from "vitest";
import {
  type AnswerVersions,
  chooseVersion,
  NO_VERSIONS,
  shownVersion,
  versionsKept,
  withoutVersion,
  withVersion,
} from "../answerVersions";
import type { RefinedEntry } from "../refineRunner";

const FIRST = 2_000_000_001;

const refined = (of: number, n: number, answer: string, state: RefinedEntry["state"] = "confirmed"): RefinedEntry => ({
  episode: FIRST + n,
  of,
  action: "shorter",
  question: `question ${of}`,
  answer,
  state,
  liveSourcesPending: false,
  liveSources: null,
});

const shownText = (all: AnswerVersions, of: number) => shownVersion(all, of)?.answer ?? "as first given";

describe("the versions of an answer", () => {
  it("keep each re-wording with its own entry, whichever entry is re-worded after it", () => {
    let all = withVersion(NO_VERSIONS, refined(1, 0, "short one"));
    all = withVersion(all, refined(2, 1, "short two"));
    expect([shownText(all, 1), shownText(all, 2), shownText(all, 3)]).toEqual([
      "short one",
      "short two",
      "as first given",
    ]);
  });

  it("show a new re-wording at once and grow it in place as it streams", () => {
    let all = withVersion(NO_VERSIONS, refined(1, 0, "Sh", "provisional"));
    all = withVersion(all, refined(1, 0, "Short.", "provisional"));
    all = withVersion(all, refined(1, 0, "Short.", "confirmed"));
    expect(all.get(1)).toEqual({ refined: [refined(1, 0, "Short.")], chosen: 1 });

    all = withVersion(chooseVersion(all, 1, 0), refined(1, 0, "Short.", "confirmed"));
    expect(shownText(all, 1)).toBe("as first given");
    all = withVersion(all, refined(1, 1, "Deep"));
    expect(all.get(1)?.chosen).toBe(2);
  });

  it.each([
    ["the one shown falls back to the one before", 2, 2, 1, "first"],
    ["a later one shown moves down with it", 3, 1, 2, "third"],
    ["an earlier one shown stays", 1, 2, 1, "first"],
    ["the answer as first given stays", 0, 2, 0, "as first given"],
  ])("drop a re-wording that came to nothing: %s", (_, chosen, dropped, stillChosen, text) => {
    let all = NO_VERSIONS;
    for (const [n, answer] of ["first", "second", "third"].entries()) all = withVersion(all, refined(1, n, answer));
    all = withoutVersion(chooseVersion(all, 1, chosen), FIRST + dropped - 1);
    expect(all.get(1)?.refined).toHaveLength(2);
    expect(all.get(1)?.chosen).toBe(stillChosen);
    expect(shownText(all, 1)).toBe(text);
  });

  it.each([
    ["below the answer as first given", -1],
    ["past the last re-wording", 2],
  ])("refuse a choice %s", (_, chosen) => {
    const all = withVersion(NO_VERSIONS, refined(1, 0, "short"));
    expect(chooseVersion(all, 1, chosen)).toBe(all);
    expect(chooseVersion(all, 5, 0)).toBe(all);
  });

  it("go with the entries the history lets go of, and stay the same value otherwise", () => {
    const all = withVersion(withVersion(NO_VERSIONS, refined(1, 0, "one")), refined(2, 1, "two"));
    expect(versionsKept(all, [1, 2, 3])).toBe(all);
    expect([...versionsKept(all, [2, 3]).keys()]).toEqual([2]);
    expect(versionsKept(all, []).size).toBe(0);
  });
});
