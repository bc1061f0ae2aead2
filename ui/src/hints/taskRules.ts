// The word rules of the code and design panels. An answer opens a panel by a
// marker line; while a panel is open, what the interviewer says next is read
// as a clarification of that task (re-run the panel), as the end of it (a new
// task or question closes it) or as neither. All rules work on words alone, so
// they are plain functions of the text.

/** Stems found as substrings, and the stems that need a boundary or a neighbour as patterns. */
type StemList = { stems: readonly string[]; patterns: readonly RegExp[] };

const WORD = String.raw`[\p{L}\p{N}]`;
const NOT_WORD = String.raw`[^\p{L}\p{N}]`;
const START = String.raw`(?<![\p{L}\p{N}])`;
const END = String.raw`(?![\p{L}\p{N}])`;
const GAP = `${NOT_WORD}+`;

const pattern = (source: string) => new RegExp(source, "u");

const TASK: StemList = {
  // prettier-ignore
  stems: [
    "найд", "найти", "напиш", "реализу", "верни", "вернуть", "посчита", "определи", "задач", "следующ", "давайте",
    "как бы", "расскаж", "объясн", "почему", "зачем", "сколько", "как вы",
  ],
  patterns: [pattern(`${START}дан[аоы]?${END}`)],
};

const CONSTRAINT: StemList = {
  // prettier-ignore
  stems: [
    "отсортир", "упорядоч", "уникальн", "различн", "повтор", "дубл", "положительн", "отрицательн", "натуральн", "пуст",
    "влеза", "помеща", "памят", "огранич", "не больше", "не меньше", "не более", "не менее", "не превыша",
    "в диапазоне", "гарантир", "считать", "регистр", "латин", "ascii", "пробел", "цикл", "связн", "ориентир", "взвеш",
    "миллион", "тысяч",
  ],
  patterns: [
    pattern("целы[еймх]"),
    pattern("нул[иья]"),
    pattern(`${START}[nmk]${END}`), // sizes named by their letter: "n до миллиона"
    pattern(String.raw`\d`),
  ],
};

const DATA: StemList = {
  // prettier-ignore
  stems: [
    "массив", "строк", "граф", "дерев", "спис", "числ", "элемент", "ключ", "значени", "входн", "памят", "символ",
    "букв", "вершин",
  ],
  patterns: [pattern("реб[ер]")],
};

// prettier-ignore
const YES_NO_WORDS: readonly string[] = [
  "да", "нет", "неа", "верно", "точно", "именно", "конечно", "разумеется", "правильно", "угу", "ага", "можно",
  "нельзя", "допустим", "предположим", "считайте", "пусть", "гарантируется",
];

const NEW_DESIGN: StemList = {
  stems: ["спроектир"],
  patterns: [
    pattern(`нарисуйте${GAP}(?:архитектур|схем)`),
    pattern(`${START}как${GAP}бы${GAP}вы${GAP}(?:сделал|построил|спроектировал|реализовал|устроил)`),
    pattern(`давайте${GAP}(?:теперь|перейд|другую)`),
    pattern(`следующ(?:ая|ий|ее)${GAP}(?:задач|вопрос)`),
    pattern(`${START}другая${GAP}задача${END}`),
  ],
};

const SCALE: StemList = {
  // prettier-ignore
  stems: [
    "нагрузк", "rps", "qps", "трафик", "пользовател", "миллион", "млн", "миллиард", "млрд", "тысяч", "вдвое", "втрое",
    "кэш", "кеш", "cache", "redis", "шард", "партиц", "реплик", "очеред", "kafka", "кафк", "rabbit", "масштаб",
    "отказ", "упад", "падени", "недоступ", "консистент", "согласованн", "транзакц", "задержк", "латентн", "latency",
    "медленн", "бутылочн", "хранилищ", "хранени", "храни", "индекс", "поиск", "балансир", "cdn", "регион", "сервис",
    "api", "websocket", "сокет", "push", "пуш", "уведомлен", "офлайн", "оффлайн", "онлайн", "безопасн", "авторизац",
    "rate", "лимит", "дубл", "идемпотент", "аналитик", "метрик", "мониторинг", "бэкап", "резервн", "схем",
    "компонент", "архитектур", "запис", "чтени", "доставк", "порядок", "сообщени",
  ],
  patterns: [
    pattern(String.raw`\d\s*[xх]${END}`), // 10x, 10 х
    pattern(String.raw`${START}[xх]\s*\d`), // x10
    pattern(String.raw`${START}в\s*\d+(?:[.,]\d+)?\s*раз`), // в 10 раз, в 1,5 раза
    pattern(`${START}узк${WORD}*${GAP}мест`), // узкое место
    pattern(`${START}баз(?:а|ы|е|у|ой|ою|ам|ами|ах)?${END}`), // база, базы… but not "базовый"
    pattern(`${START}бд${END}`),
    pattern(String.raw`дата[\s-]*центр`),
    pattern(`${START}цод${END}`),
  ],
};

// Words that may stand before a design demand: "хорошо, а если…", "ну а как…".
// prettier-ignore
const DEMAND_LEADS: readonly string[] = [
  "а", "и", "ну", "окей", "ок", "хорошо", "ладно", "так", "допустим", "предположим", "теперь",
];

// prettier-ignore
const DEMANDS: readonly string[] = [
  "если", "как", "где", "что", "почему", "зачем", "сколько", "какой", "какая", "какие", "каким", "куда", "откуда",
  "чем", "кто", "когда", "добавьте", "добавим", "учтите", "пусть", "допустим", "предположим", "нужно", "нужна",
  "нужны", "нужн", "нужен", "должн",
];

const YES_NO_START = pattern(`^${NOT_WORD}*(?:ну${GAP})?(?:${YES_NO_WORDS.join("|")})${END}`);
const DEMAND_START = pattern(`^${NOT_WORD}*(?:(?:${DEMAND_LEADS.join("|")})${GAP})*(?:${DEMANDS.join("|")})`);

const CODE_MIN_WORDS = 2;
const CODE_MAX_WORDS = 16;
const CODE_SHORT_WORDS = 10;
const YES_NO_MIN_FOLLOWING_WORDS = 2;
const DESIGN_MIN_WORDS = 2;
const DESIGN_MAX_WORDS = 30;
const DESIGN_CLOSE_MIN_WORDS = 4;
const SHARED_BEGINNING_CHARS = 32;

// Lower case with single spaces, so that stems of two words match however they were spaced; transcripts write
// "ё" or "е" at will ("рёбра"), and the stems are spelt with "е".
const normalise = (text: string) => text.toLowerCase().replace(/ё/gu, "е").replace(/\s+/gu, " ");

const wordCount = (text: string) => text.match(/[\p{L}\p{N}]+/gu)?.length ?? 0;

const contains = (normal: string, list: StemList) =>
  list.stems.some((stem) => normal.includes(stem)) || list.patterns.some((re) => re.test(normal));

/** A confirmed answer's marker: "#code" or "#design" as a line of its own among its first two lines, else null. */
export function answerMarker(answer: string): "code" | "design" | null {
  for (const line of answer.split("\n", 2)) {
    const marker = line.trim().toLowerCase();
    if (marker === "#code") return "code";
    if (marker === "#design") return "design";
  }
  return null;
}

/**
 * While a code panel is open: a short interviewer statement that clarifies the task. It has 2 to 16 words, no "?"
 * and no task stem, and either answers yes or no (perhaps after "ну") and goes on for at least two more words that
 * hold a constraint or data stem between them, or has at most 10 words and a constraint stem.
 */
export function isCodeClarification(text: string): boolean {
  const normal = normalise(text);
  const words = wordCount(normal);
  if (words < CODE_MIN_WORDS || words > CODE_MAX_WORDS || normal.includes("?") || contains(normal, TASK)) return false;
  const yesNo = YES_NO_START.exec(normal);
  if (yesNo) {
    const rest = normal.slice(yesNo[0].length);
    if (wordCount(rest) >= YES_NO_MIN_FOLLOWING_WORDS && (contains(rest, CONSTRAINT) || contains(rest, DATA))) {
      return true;
    }
  }
  return words <= CODE_SHORT_WORDS && contains(normal, CONSTRAINT);
}

/** A statement (without "?") with a task or constraint stem: it may clarify an open code task, so it starts no new hint. */
export function mayClarifyCode(text: string): boolean {
  const normal = normalise(text);
  return !normal.includes("?") && (contains(normal, TASK) || contains(normal, CONSTRAINT));
}

export type DesignFollowUp = "clarification" | "close" | "none";

/**
 * While a design panel is open, what the new part of an interviewer final means. A question or demand of 2 to 30
 * words about scale or parts of the system refines the diagram; a new-design phrase, or any other question or demand
 * of four words or more, ends the task; anything else is left alone.
 */
export function designFollowUp(part: string): DesignFollowUp {
  const normal = normalise(part);
  if (contains(normal, NEW_DESIGN)) return "close";
  if (!normal.includes("?") && !DEMAND_START.test(normal)) return "none";
  const words = wordCount(normal);
  if (words >= DESIGN_MIN_WORDS && words <= DESIGN_MAX_WORDS && contains(normal, SCALE)) return "clarification";
  return words >= DESIGN_CLOSE_MIN_WORDS ? "close" : "none";
}

// Lower case with punctuation and spaces as single spaces.
const normaliseForBeginning = (text: string) =>
  text
    .toLowerCase()
    .replace(/[\p{P}\s]+/gu, " ")
    .trim();

/** Whether two texts begin alike: the longer starts with the first 32 normalised characters of the shorter. */
export function sharesBeginning(a: string, b: string): boolean {
  const [shorter, longer] = [normaliseForBeginning(a), normaliseForBeginning(b)].sort((x, y) => x.length - y.length);
  return shorter.length > 0 && longer.startsWith(shorter.slice(0, SHARED_BEGINNING_CHARS));
}
