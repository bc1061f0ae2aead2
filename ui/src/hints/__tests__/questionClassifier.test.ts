import { describe, expect, it } from "vitest";
import { planProse, QuestionClassifier, type UtteranceClass } from "../questionClassifier";

const QUESTION: UtteranceClass = { kind: "question", byDefault: false };
const GUESS: UtteranceClass = { kind: "question", byDefault: true };
const OBJECTION: UtteranceClass = { kind: "objection" };
const BACKCHANNEL: UtteranceClass = { kind: "backchannel" };
const CALL: UtteranceClass = { kind: "callMechanics" };
const NONE: UtteranceClass = { kind: "none" };

describe("QuestionClassifier", () => {
  it.each<[string, UtteranceClass]>([
    // questions
    ["Расскажите про свой опыт", QUESTION],
    ["What is a hash map?", QUESTION],
    ["tell me about yourself", QUESTION],
    ["чем отличается процесс от потока", QUESTION],
    ["А если нагрузка вырастет", QUESTION],
    ["Есть вопросы ко мне", QUESTION],
    ["Расскажите про experience с Kubernetes", QUESTION],
    ["Кто отправил в чатбот запрос?", QUESTION], // a phrase never matches inside a word
    // greetings, reactions and acknowledgements, even when asked
    ["привет", BACKCHANNEL],
    ["Добрый день!", BACKCHANNEL],
    ["Хорошо?", BACKCHANNEL],
    ["хорошо, понятно", BACKCHANNEL],
    ["Okay, thanks.", BACKCHANNEL],
    ["угу", BACKCHANNEL],
    ["э-э, ну вот", BACKCHANNEL],
    ["ну всё, значит", BACKCHANNEL],
    ["Понял, записал", BACKCHANNEL],
    // the call itself
    ["Меня слышно?", CALL],
    ["Вы видите мой экран?", CALL],
    ["Секунду, подключусь", CALL],
    ["у меня микрофон барахлит", CALL],
    // objections
    ["Но это дорого", OBJECTION],
    ["Сомневаюсь в этом решении", OBJECTION],
    // a few words without a question word
    ["опыт с Kafka", QUESTION],
    ["Go или Rust", QUESTION],
    ["Были проекты на Go", QUESTION],
    ["Сталкивались с блокировками", QUESTION],
    ["Расскажете подробнее", QUESTION],
    ["Готовы к переезду", QUESTION],
    ["хэш таблица", GUESS],
    ["Это недорого", GUESS], // an objection fragment starts a word
    ["опыт с", GUESS],
    ["в плане опыта", GUESS],
    ["Мы готовы", GUESS],
    ["Подождите, сейчас найду", GUESS],
    ["опыт работы с базами данных", QUESTION],
    ["опыт работы с базами данных и кэшами", GUESS],
    // nothing said
    ["", NONE],
    ["  ?!… — ", NONE],
  ])("%j → %j", (text, expected) => {
    expect(QuestionClassifier.classify(text)).toEqual(expected);
  });

  it("classifies a 10,000-character run-on", () => {
    expect(QuestionClassifier.classify("как работает кэш и ".repeat(526))).toEqual(QUESTION);
  });
});

describe("planProse", () => {
  const on = { autoSuggestEnabled: true, pauseMs: 700 };

  it.each<[string, string, { autoSuggestEnabled: boolean; pauseMs: number }, boolean]>([
    ["a request after the planning pause", "расскажите про опыт", on, true],
    ["a request after a shorter pause", "расскажите про опыт", { ...on, pauseMs: 500 }, false],
    ["with automatic hints off", "расскажите про опыт", { ...on, autoSuggestEnabled: false }, false],
    ["a text trailing off with an ellipsis", "Расскажите про опыт…", on, false],
    ["a text trailing off with two dots", "Расскажите про опыт..", on, false],
    ["an objection", "Но это дорого", on, true],
    ["acknowledgements", "хорошо, понятно", on, false],
    ["a short guess", "хэш таблица.", on, false],
    ["a guess of 24 characters", "хэш таблица с адресацией!", on, false],
    ["a guess of 25 characters", "хэш таблица с адресациями!", on, true],
  ])("%s", (_, text, options, answer) => {
    expect(planProse(text, options).answer).toBe(answer);
  });

  it("asks the whole trimmed text", () => {
    expect(planProse("  Расскажите про опыт?  ", on).question).toBe("Расскажите про опыт?");
  });

  it.each([
    ["Расскажите про свой опыт", "Расскажите про свой опыт. Хорошо, понятно", false, true],
    ["Меня слышно?", "Меня слышно? Расскажите о себе", true, false],
    ["меня слышно", "Меня слышно? Расскажите о себе", true, false],
  ])("after %j classifies only what %j adds", (previousThought, text, answer, answerAlone) => {
    expect(planProse(text, { ...on, previousThought })).toEqual({ answer, question: text });
    expect(planProse(text, { ...on, previousThought: null }).answer).toBe(answerAlone);
  });

  it("classifies the whole text when it does not go on from the previous thought word for word", () => {
    expect(planProse("Меня слышно? Расскажите о себе", { ...on, previousThought: "Меня слыш" }).answer).toBe(false);
  });
});
