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

  // Small talk as the recogniser hears it (the last eight were a held-out set first).
  it.each([
    "hello gonna you hear me to",
    "hello can you hear me",
    "can you see my screen",
    "hi how are you",
    "hey how's it going",
    "sorry you're on mute",
    "one sec let me share my screen",
    "hello everyone welcome",
    "hello and welcome to the call",
    "great thank you",
    "как у вас дела",
    "good morning everyone thanks for joining",
    "hello is my audio okay",
    "hey how are you doing today",
    "hello can you here me",
    "you are breaking up a little",
    "hello hello are you there",
    "give me a moment to find the link",
    "nice to meet you too",
  ])("%j is small talk", (text) => {
    expect(QuestionClassifier.classify(text).kind).not.toBe("question");
  });

  it.each([
    "hello, what is a hash map",
    "how are you going to handle failures in the queue",
    "do you have experience with docker",
    "have you used kafka before",
    "is there a way to avoid deadlocks",
  ])("%j still asks", (text) => {
    expect(planProse(text, { autoSuggestEnabled: true, pauseMs: 700 }).answer).toBe(true);
  });

  it("classifies a 10,000-character run-on", () => {
    expect(QuestionClassifier.classify("как работает кэш и ".repeat(526))).toEqual(QUESTION);
  });
});

describe("planProse", () => {
  const on = { autoSuggestEnabled: true, pauseMs: 700 };

  it.each<[string, string, { autoSuggestEnabled: boolean; pauseMs: number; misheard?: boolean }, boolean]>([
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
    ["a guess the recogniser doubted", "do you have experience with docker", { ...on, misheard: true }, false],
    ["a plain question the recogniser doubted", "what is a hash map", { ...on, misheard: true }, true],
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
