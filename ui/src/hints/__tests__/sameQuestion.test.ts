import { describe, expect, it } from "vitest";
import { isSameQuestion } from "../sameQuestion";

describe("isSameQuestion", () => {
  it.each([
    ["only a question mark is added", "Расскажите про свой опыт", "Расскажите про свой опыт?"],
    ["only case, quotes and punctuation differ", "что такое хэш-таблица", "Что такое «хэш таблица»?"],
    ["a few harmless words end it", "Как устроена хэш таблица", "Как устроена хэш таблица внутри?"],
    ["the last word is finished", "как работает сборщик мус", "как работает сборщик мусора"],
    ["one word is heard differently", "как работает сборщик мусора", "как устроен сборщик мусора"],
    [
      "three long words are added",
      "Расскажите про архитектуру",
      "Расскажите про архитектуру вашего последнего приложения",
    ],
  ])("keeps the draft when %s", (_, draft, final) => {
    expect(isSameQuestion(draft, final)).toBe(true);
  });

  it.each([
    ["a language name", "Как написать сортировку", "Как написать сортировку на питоне"],
    ["a language in English", "How would you sort a list", "How would you sort a list in Go"],
    ["a language in a Russian short word", "Как написать сервер", "Как написать сервер на го"],
    ["a language as the finished last word", "Напиши сортировку на пит", "Напиши сортировку на питоне"],
    ["a case of complexity", "Какая сложность поиска", "Какая сложность поиска в худшем случае"],
    ["a number in digits", "Сколько стоит хранение", "Сколько стоит хранение 5 терабайт"],
    ["a number in words", "Как ускорить запрос", "Как ускорить запрос в двадцать раз"],
    ["a teen number", "Как обработать заявки", "Как обработать двенадцать заявок"],
    ["a hundreds number", "Как выдержать нагрузку", "Как выдержать нагрузку в триста запросов"],
    ["a thousand", "Как выдержать нагрузку", "Как выдержать нагрузку в тысячу запросов"],
    ["percents", "Как снизить задержку", "Как снизить задержку на пару процентов"],
    ["a negation inside", "Почему этот запрос работает", "Почему этот запрос не работает"],
    ["a dropped negation", "Почему запрос не работает", "Почему запрос работает"],
    ["a self-correction", "Расскажите про базы данных", "Расскажите про базы данных, вернее про индексы"],
    ["a self-correction of two words", "Как масштабировать базу", "Как масштабировать базу, то есть шардирование"],
    ["the word question", "Расскажите про проект", "Расскажите про проект, и ещё вопрос"],
    ["a second question after a sentence end", "Расскажите про опыт", "Расскажите про опыт. А сколько лет?"],
    [
      "four long words",
      "Расскажите про архитектуру",
      "Расскажите про архитектуру вашего последнего мобильного приложения",
    ],
    ["another question", "как работает сборщик мусора", "чем отличается куча от стека"],
  ])("asks again on %s", (_, draft, final) => {
    expect(isSameQuestion(draft, final)).toBe(false);
  });

  it("compares a 10,000-character run-on", () => {
    const runOn = "и потом мы обсуждали кэш ".repeat(400);
    expect(isSameQuestion(runOn, `${runOn}?`)).toBe(true);
    expect(isSameQuestion(runOn, `${runOn} а если нет`)).toBe(false);
  });
});
