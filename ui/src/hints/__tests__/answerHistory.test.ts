import { describe, expect, it } from "vitest";
import type { ScreenTask } from "../../screen";
import { type AnswerRender, AnswerHistory, continuesQuestion, HISTORY_KEPT, onlyAcknowledges } from "../answerHistory";

const render = (episode: number, question: string, answer = `answer ${episode}`): AnswerRender => ({
  episode,
  question,
  answer,
  state: "confirmed",
  corrected: false,
  liveSources: null,
  firstTokenMs: null,
});

const episodes = (history: AnswerHistory) => history.view().entries.map((entry) => entry.episode);

describe("which answers make an entry", () => {
  it.each([
    ["хорошо", true],
    ["Да, понятно.", true],
    ["okay got it", true],
    ["ok sur", true], // the last word still arriving
    ["хорошо понятно спасибо отлично", false],
    ["Okay — a hash map stores pairs", false],
    ["", false],
  ])("%j only acknowledges: %s", (answer, expected) => {
    expect(onlyAcknowledges(answer)).toBe(expected);
  });

  it.each([
    ["tell me about your last project", "tell me about your last project and what was hard in it", true],
    ["расскажите про ваш опыт", "расскажите про ваш опыт с Kafka", true],
    ["what is a hash map", "what is a tree", false],
    ["what is a hash map", "what is a hash map and why is it fast? and why Go", false],
    ["why Go", "why Go and not Rust", true],
    ["why Go", "so why Go", false], // too short to be found elsewhere
  ])("%j continues into %j: %s", (previous, next, expected) => {
    expect(continuesQuestion(previous, next)).toBe(expected);
  });

  it("keeps an acknowledgement out but updates an entry that already exists", () => {
    const history = new AnswerHistory();
    history.render(render(1, "what is a hash map", "ok"));
    expect(episodes(history)).toEqual([]);
    history.render(render(2, "what is a hash map", "A map"));
    history.render(render(2, "what is a hash map", "ok"));
    expect(history.view().shown?.answer).toBe("ok");
  });
});

describe("continuations", () => {
  it("replace the entry they continue, and give it back when they turn out to be none", () => {
    const history = new AnswerHistory();
    history.render(render(1, "tell me about your last project"));
    history.render(render(2, "tell me about your last project and the team"));
    expect(history.view().entries.map((entry) => [entry.episode, entry.replaced?.episode])).toEqual([[2, 1]]);
    history.render(render(1, "tell me about your last project", "late words of the merged one"));
    expect(episodes(history)).toEqual([2]);

    history.remove(2);
    expect(history.view().shown).toMatchObject({ episode: 1, answer: "answer 1" });
  });

  it("never swallow an entry the user looked at", () => {
    const history = new AnswerHistory();
    history.render(render(1, "tell me about your last project"));
    history.select(1);
    history.render(render(2, "tell me about your last project and the team"));
    expect(episodes(history)).toEqual([1, 2]);
  });
});

describe("stepping through the answers", () => {
  it("follows the newest until the user steps back, then says how many are newer", () => {
    const history = new AnswerHistory();
    for (const episode of [1, 2, 3]) history.render(render(episode, `question number ${episode}?`));
    expect(history.view()).toMatchObject({ position: 3, newer: 0, shown: { episode: 3 } });
    history.previous();
    history.previous();
    history.previous(); // stays at the first
    history.render(render(4, "another question entirely?"));
    expect(history.view()).toMatchObject({ position: 1, newer: 3, shown: { episode: 1 } });
    history.next();
    expect(history.view().shown?.episode).toBe(2);
    history.latest();
    expect(history.view()).toMatchObject({ position: 4, newer: 0, shown: { episode: 4 } });
  });

  it("keeps the last ten of eleven and more, never dropping the one looked at", () => {
    const history = new AnswerHistory();
    history.render(render(1, "first question?"));
    history.render(render(2, "second question?"));
    history.select(1);
    for (let episode = 3; episode <= 12; episode++) history.render(render(episode, `question ${episode}?`));
    expect(episodes(history)).toHaveLength(HISTORY_KEPT);
    expect(episodes(history)).toEqual([1, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(history.view().shown?.episode).toBe(1);
  });

  it("never drops the screen task held, and takes every card away for another account", () => {
    const history = new AnswerHistory();
    const card = { status: "done" } as ScreenTask;
    history.render({ ...render(1_000_000_001, "the task on screen"), card });
    history.holdShot(1_000_000_001);
    for (let episode = 1; episode <= 12; episode++) history.render(render(episode, `question ${episode}?`));
    expect(episodes(history)).toEqual([1_000_000_001, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    history.removeCards();
    expect(episodes(history)).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12]);
  });

  it("keeps episode order when an older answer shows its first words late", () => {
    const history = new AnswerHistory();
    history.render(render(2, "the newer question?"));
    history.render(render(1, "the older question?"));
    expect(episodes(history)).toEqual([1, 2]);
    expect(history.view().shown?.episode).toBe(2);
  });
});
