import { describe, expect, it } from "vitest";
import { answerMarker, designFollowUp, isCodeClarification, mayClarifyCode, sharesBeginning } from "../taskRules";

describe("the marker that opens a task panel", () => {
  it.each([
    ["#code\nДва указателя", "code"],
    ["План\n#design", "design"],
    ["  #CODE \r\nСортировка подсчётом", "code"],
    ["#design\r\n- очередь между сервисами", "design"],
    ["#codec\nне маркер", null],
    ["Ответ: #code", null],
    ["Первая строка\nВторая строка\n#code", null],
    ["", null],
  ])("%j → %s", (answer, marker) => {
    expect(answerMarker(answer)).toBe(marker);
  });
});

describe("a clarification of an open code task", () => {
  it.each([
    "да, массив отсортирован",
    "числа только положительные",
    "ну нет, элементы могут повторяться",
    "n до миллиона",
    "N не больше 10^5",
    "только целые",
    "нули тоже бывают",
    "данные отсортированы", // "данные" is not the task word "дан"
    "да, на входе список",
    "Да, рёбра без весов",
    "гарантируется, что ответ существует",
  ])("%j is one", (text) => {
    expect(isCodeClarification(text)).toBe(true);
  });

  it("takes a long yes/no answer about the data, which is too long to pass on a constraint alone", () => {
    const text = "да, на вход подаётся обычный массив, а потом ещё одна строка запросов";
    expect(isCodeClarification(text)).toBe(true);
    expect(isCodeClarification(text.replace(/^да, /u, ""))).toBe(false);
  });

  it.each([
    ["массив отсортирован?", "a question"],
    ["напишите функцию, которая найдёт два числа с суммой k", "a task"],
    ["дано: массив из n чисел", "the task word дано"],
    ["а сколько элементов в массиве", "a task stem"],
    ["отсортирован", "one word"],
    ["да, конечно", "a yes with too little after it"],
    ["да, хорошо, продолжайте дальше", "a yes without a constraint or data stem"],
    ["ключи в формате json", "data without a constraint, and n only inside a word"],
    ["все целы", "целы without an ending"],
    ["нулевой указатель", "нул without и, ь or я"],
    [
      "числа в массиве могут повторяться и быть отрицательными но в целом это не так уж важно для нас сейчас",
      "seventeen words or more",
    ],
  ])("%j is not one (%s)", (text) => {
    expect(isCodeClarification(text)).toBe(false);
  });
});

describe("a statement held back because it may clarify a code task", () => {
  it.each([
    ["дан массив целых чисел", true],
    ["массив отсортирован", true],
    ["значения\nне  больше ста", true],
    ["в диапазоне от нуля до ста", true],
    ["расскажите, как вы это решали", true],
    ["массив отсортирован?", false],
    ["спасибо, всё понятно", false],
    ["интересный подход", false],
  ])("%j → %s", (text, held) => {
    expect(mayClarifyCode(text)).toBe(held);
  });
});

describe("what an interviewer's next words mean for an open design task", () => {
  it.each([
    ["а если нагрузка вырастет в 10 раз?", "clarification"],
    ["добавьте кэш для чтения", "clarification"],
    ["хорошо, а если сервер упадёт", "clarification"],
    ["ну а где вы будете хранить файлы", "clarification"],
    ["нужна поддержка офлайн режима", "clarification"],
    ["как вы это масштабируете?", "clarification"],
    ["давайте теперь другую задачу", "close"],
    ["спроектируйте чат", "close"],
    ["нарисуйте архитектуру сервиса уведомлений", "close"],
    ["как бы вы построили ленту новостей?", "close"],
    ["следующий вопрос про базы данных", "close"],
    ["давайте перейдём к кэшу", "close"],
    ["другая задача: очередь сообщений", "close"],
    ["какой язык вы бы выбрали для бэкенда?", "close"],
    ["понятно", "none"],
    ["ага, хорошо", "none"],
    ["расскажите про свой опыт с микросервисами", "none"],
    ["кэш?", "none"],
    ["а почему так?", "none"],
  ])("%j → %s", (part, meaning) => {
    expect(designFollowUp(part)).toBe(meaning);
  });

  it("closes on a question about scale too long to be a clarification", () => {
    const long = `а если ${"очень ".repeat(27)}много пользователей?`;
    expect(designFollowUp(long)).toBe("close");
    expect(designFollowUp(long.replace("очень ", ""))).toBe("clarification");
  });

  it.each([
    ["а если рост 10x?", "clarification"],
    ["а если рост х10?", "clarification"],
    ["а если рост в 1,5 раза?", "clarification"],
    ["где тут узкое место?", "clarification"],
    ["какая база данных?", "clarification"],
    ["а где бд?", "clarification"],
    ["а если отключат дата-центр?", "clarification"],
    ["а если отключат дата центр?", "clarification"],
    ["а если отключат цод?", "clarification"],
    ["какой у вас базовый язык?", "close"],
    ["сколько у вас 10 хостов?", "close"],
    ["а если рост в разы?", "close"],
  ])("the scale patterns: %j → %s", (part, meaning) => {
    expect(designFollowUp(part)).toBe(meaning);
  });
});

describe("two texts that begin alike", () => {
  const statement = "Спроектируйте сервис коротких ссылок с аналитикой";

  it.each([
    ["Спроектируйте сервис коротких ссылок без аналитики", true], // differs only after 32 characters
    ["спроектируйте — сервис коротких ссылок, с аналитикой и лимитами!", true],
    ["Спроектируйте сервис", true],
    ["Спроектируйте сервис длинных ссылок", false],
    ["А если пользователей станет миллион?", false],
    ["", false],
    ["?!", false],
  ])("%j → %s", (other, shared) => {
    expect(sharesBeginning(statement, other)).toBe(shared);
    expect(sharesBeginning(other, statement)).toBe(shared);
  });
});
