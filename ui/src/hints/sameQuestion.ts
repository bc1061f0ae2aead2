// Whether a draft made while a question was being spoken still fits its final
// text. The final may add punctuation or a few harmless words; a negation, a
// number, another question, a self-correction or a new technology makes it a
// different question whose draft must be made again.

const MAX_EXTENSION_CHARS = 24;
const MAX_CHANGED_WORDS = 3;

const NEGATIONS: ReadonlySet<string> = new Set(["не", "ни", "нет", "никогда", "никак", "кроме", "без", "нельзя"]);
const QUESTION_WORDS: ReadonlySet<string> = new Set(["вопрос", "вопросы", "вопросов"]);

// prettier-ignore
const NUMBER_PATTERNS: readonly RegExp[] = [
  /\d/,                                                                                // digits
  /^(?:ноль|нуль|нол[яюе]|нул[яюе])$/,                                                 // 0
  /^(?:один|одн(?:а|о|у|ого|ой|ому))$/,                                                // 1
  /^(?:два|две|двух|двум|три|тр[её]х|тр[её]м|четыре|четыр[её]х)$/,                      // 2–4
  /^(?:(?:пят|шест|сем|девят|десят)[ьи]|восемь|восьми)$/,                              // 5–10
  /^\p{L}+надцат[ьи]$/u,                                                               // 11–19
  /^(?:(?:два|три)дцат[ьи]|сорока?|(?:пять|шесть|семь|восемь)десят|девяност[оа])$/,    // tens
  /^(?:сто|ста|двести|(?:три|четыре)ста|(?:пять|шесть|семь|восемь|девять)сот)$/,       // hundreds
  /^(?:тысяч[аиу]?|миллион(?:а|ов)?|миллиард(?:а|ов)?)$/,                              // 10³, 10⁶, 10⁹
  /^процент/,                                                                          // percent
];

// prettier-ignore
const SELF_CORRECTIONS: readonly string[] = [
  "вернее", "точнее", "то есть", "в смысле", "имею в виду", "имел в виду", "имела в виду", "подождите", "подожди",
  "стоп", "ой", "извините", "простите", "поправлюсь", "а не", "не так",
];

/** Languages named in a word of their own ("на го", "на си"). */
const TECHNICAL_WORDS: ReadonlySet<string> = new Set(["го", "си", "js", "ts", "sql"]);

/** Technologies and cases written in Russian: a draft for another one answers another question. */
// prettier-ignore
const TECHNICAL_STEMS: readonly string[] = [
  "питон", "пайтон", "джав", "котлин", "раст", "голанг", "свифт", "скал", "руби", "пхп", "плюсах", "шарп",
  "тайпскрипт", "джаваскрипт", "постгрес", "постгре", "монг", "мускул", "майскул", "редис", "кафк", "рэббит",
  "кликхаус", "эластик", "кубер", "докер", "реакт", "реакте", "ангуляр", "спринг", "джанго", "худш", "лучш", "средн",
  "амортиз", "случа",
];

const normalise = (text: string) =>
  text
    .toLowerCase()
    .replace(/[\p{P}\s]+/gu, " ")
    .trim();

const wordsOf = (normal: string) => (normal ? normal.split(" ") : []);

const isTechnical = (word: string) =>
  /[a-z]/.test(word) || TECHNICAL_WORDS.has(word) || TECHNICAL_STEMS.some((stem) => word.startsWith(stem));

function changesTheQuestion(words: readonly string[]): boolean {
  const text = ` ${words.join(" ")} `;
  return (
    words.some(
      (word) =>
        NEGATIONS.has(word) ||
        QUESTION_WORDS.has(word) ||
        NUMBER_PATTERNS.some((pattern) => pattern.test(word)) ||
        isTechnical(word),
    ) || SELF_CORRECTIONS.some((phrase) => text.includes(` ${phrase} `))
  );
}

// Sentences after the first that ask something ("…опыт. А сколько лет?"); an ellipsis ends none.
const laterQuestions = (text: string) =>
  text
    .trim()
    .split(/(?<=[^.][.!?])\s+/)
    .slice(1)
    .filter((sentence) => sentence.includes("?")).length;

// The words around which the two texts differ, once their common beginning and end are set aside.
function differingWords(draft: readonly string[], final: readonly string[]) {
  let start = 0;
  while (start < draft.length && start < final.length && draft[start] === final[start]) start++;
  let end = 0;
  while (
    end < draft.length - start &&
    end < final.length - start &&
    draft[draft.length - 1 - end] === final[final.length - 1 - end]
  ) {
    end++;
  }
  return { dropped: draft.slice(start, draft.length - end), added: final.slice(start, final.length - end) };
}

/** Whether a draft made for the text `draft` still answers the text `final`. */
export function isSameQuestion(draft: string, final: string): boolean {
  const before = normalise(draft);
  const after = normalise(final);
  if (before === after) return true;
  const { dropped, added } = differingWords(wordsOf(before), wordsOf(after));
  const extended = after.startsWith(before) && after.length - before.length <= MAX_EXTENSION_CHARS;
  const slightlyChanged = added.length <= MAX_CHANGED_WORDS && dropped.length <= MAX_CHANGED_WORDS;
  return (
    (extended || slightlyChanged) &&
    !changesTheQuestion(added) &&
    !changesTheQuestion(dropped) &&
    laterQuestions(final) <= laterQuestions(draft)
  );
}
