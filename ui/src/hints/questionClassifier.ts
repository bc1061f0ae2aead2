// Decides whether something the other side said deserves a hint. Questions and
// objections do; greetings, pleasantries, acknowledgements and talk about the
// call itself (can you hear me, one second) do not. Word lists are Russian and English.
import { ACKNOWLEDGEMENT_WORDS } from "../answers";

export type UtteranceClass =
  | { kind: "none" }
  | { kind: "question"; byDefault: boolean }
  | { kind: "objection" }
  | { kind: "backchannel" }
  | { kind: "callMechanics" };

// prettier-ignore
const QUESTION_WORDS: ReadonlySet<string> = new Set([
  "кто", "что", "где", "когда", "почему", "зачем", "как", "какой", "какая", "какое", "какие", "сколько", "чем", "куда",
  "откуда", "какую", "каким", "каком", "какого", "какому", "каких", "какими", "каков", "какова", "каковы", "кем", "кого",
  "кому", "чего", "чему", "чей", "чья", "чьё", "чье", "чьи", "ли", "расскажи", "расскажите", "опиши", "опишите",
  "объясни", "объясните", "можешь", "можете", "what", "why", "how", "when", "where", "which", "who", "tell", "describe",
  "explain", "walk",
]);

// prettier-ignore
const QUESTION_PHRASES: readonly string[] = [
  "могли бы", "а если", "вопросы ко мне", "вопросы к нам", "есть вопросы", "вопросы есть", "остались вопросы",
  "вопросы остались", "у вас вопросы", "вопросы у вас",
];

const DISCOURSE_WORDS: ReadonlySet<string> = new Set(["вот", "собственно", "дальше", "значит", "короче", "типа"]);

/** Words that only glue discourse words together ("ну вот всё"). */
const DISCOURSE_GLUE: ReadonlySet<string> = new Set(["и", "а", "но", "то", "ну", "так", "всё", "все", "уже"]);

// prettier-ignore
const CONNECTION_CHECKS: readonly string[] = [
  "слышно меня", "меня слышно", "меня видно", "видно меня", "проверка связи", "слышно нормально", "слышите меня",
  "видите меня", "слышите ли меня", "меня хорошо слышно", "меня слышите", "слышно ли меня", "слышно ли", "видно ли меня",
  "видно экран", "экран видно", "видно ли экран", "видите экран", "видите мой экран", "видно мой экран",
  "видна презентация", "видно презентацию", "скину в чат", "кину в чат", "скинул в чат", "скинула в чат", "в чат скину",
  "напишу в чат", "написал в чат", "отправил в чат", "звук пропал", "пропал звук", "hear me", "hear you", "see me",
  "see my screen", "see the screen", "share my screen", "sharing my screen", "share the screen", "on mute", "you're muted",
  "you are muted", "was muted", "breaking up", "lost you", "you there", "still there", "my audio", "your audio",
  "my mic", "your mic", "my camera", "your camera", "in the chat", "one second", "one sec", "just a second",
  "just a moment", "give me a second", "give me a moment", "be right back",
];

/** A greeting that starts an utterance: what follows it is small talk unless it plainly asks something. */
// prettier-ignore
const GREETING_STARTS: ReadonlySet<string> = new Set([
  "hello", "hi", "hey", "good morning", "good afternoon", "good evening", "привет", "алло", "здравствуйте",
  "доброе утро", "добрый день", "добрый вечер",
]);

/** How-are-you questions that only greet; a few words around them change nothing. */
// prettier-ignore
const PLEASANTRIES: readonly string[] = [
  "how are you", "how are you doing", "how's it going", "how is it going", "how have you been", "how was your weekend",
  "how's your day", "nice to meet you", "good to see you", "как дела", "как у вас дела", "как ваши дела",
  "как поживаете",
];
const PLEASANTRY_EXTRA_WORDS = 3;

// prettier-ignore
const CALL_ACTIONS: ReadonlySet<string> = new Set([
  "секунду", "секундочку", "минуту", "минутку", "запишу", "записываю", "поправлю", "подключусь", "перезайду", "скину",
  "скинул", "скинула", "кину", "пошарю", "расшарю", "зашарю", "переподключусь", "перезагружусь",
]);

// prettier-ignore
const CALL_STEMS: readonly string[] = [
  "микрофон", "камер", "экран", "демонстрац", "звук", "связь", "связи", "наушник", "гарнитур", "видео", "слышн",
  "слышит", "слышите",
];

/** Said as the whole utterance, these are greetings and reactions. */
// prettier-ignore
const GREETINGS_AND_REACTIONS: ReadonlySet<string> = new Set([
  "привет", "здравствуйте", "здравствуй", "добрый день", "доброе утро", "добрый вечер", "алло", "пока", "до свидания",
  "всего доброго", "до связи", "ну до связи", "спасибо до встречи", "ладно спасибо", "всего хорошего", "ух ты",
  "ничего себе", "вот это да", "круто", "здорово", "это здорово", "да ладно", "класс", "ого", "обалдеть", "потрясающе",
  "не знаю", "ну не знаю", "дайте подумать", "дай подумать", "как сказать", "как бы это сказать", "сейчас подумаю",
  "надо подумать", "правда", "серьёзно", "серьезно", "да", "понимаете", "понимаешь", "знаете", "знаешь", "неужели",
  "вот как", "так и есть", "что вы говорите", "понятно", "ясно", "хорошо", "ок", "окей", "точно", "верно",
]);

const OBJECTION_WORDS: ReadonlySet<string> = new Set(["но", "однако", "проблема"]);

/** Beginnings of objections; they may go on inside a word ("сомневаюсь"). */
// prettier-ignore
const OBJECTION_FRAGMENTS: readonly string[] = [
  "не уверен", "сомнева", "смущает", "дорого", "не сработает", "не получится", "не взлетит", "не выйдет", "подумаем",
  "надо подумать", "нужно подумать", "мы подумаем",
];

// prettier-ignore
const FUNCTION_WORDS: ReadonlySet<string> = new Set([
  "и", "а", "но", "или", "либо", "что", "чтобы", "как", "когда", "если", "то", "тоже", "также", "потому", "так",
  "затем", "значит", "то есть", "хотя", "я", "ты", "он", "она", "оно", "мы", "вы", "они", "это", "этот", "эта", "эти",
  "тот", "та", "те", "меня", "тебя", "его", "её", "нас", "вас", "их", "мне", "тебе", "нам", "вам", "им", "себя",
  "который", "которая", "которые", "в", "во", "на", "с", "со", "к", "ко", "по", "за", "из", "от", "до", "у", "для",
  "про", "об", "о", "при", "над", "под", "без", "через", "не", "ни", "же", "ли", "бы", "вот", "ну", "уж", "просто",
  "там", "тут", "здесь", "уже", "ещё", "еще", "только", "даже", "лишь", "прямо", "как-то", "э", "э-э", "эм", "мм", "хм",
  "ой", "ах", "ага", "угу", "есть", "быть", "было", "был", "была", "были", "сейчас", "теперь", "дайте", "дай",
  "давайте",
]);

// prettier-ignore
const REACTION_WORDS: ReadonlySet<string> = new Set([
  "понял", "поняла", "понятно", "записал", "записала", "записываю", "принял", "принято", "вижу", "слышу", "ясно",
  "поехали", "продолжайте", "продолжай", "здорово", "отлично", "круто", "хорошо", "неплохо", "класс", "супер",
  "прекрасно", "замечательно", "интересно", "ужас", "кошмар", "жаль", "пообщаться", "поговорить", "встречи", "связи",
  "свидания", "доброго", "спасибо", "время", "пока", "приятно", "рад", "рада", "знаю", "подумать", "подумаю", "думаю",
  "сказать", "вспомнить", "помню",
]);

// prettier-ignore
const FIRST_PERSON_WORDS: ReadonlySet<string> = new Set([
  "я", "мы", "меня", "мне", "нас", "нам", "мой", "моя", "моё", "мое", "мои", "наш", "наша", "наше", "наши", "давайте",
  "давай", "дайте", "дай",
]);

/** First words that continue a sentence rather than ask something. */
// prettier-ignore
const NON_QUESTION_STARTS: ReadonlySet<string> = new Set([
  "и", "но", "или", "либо", "потому", "чтобы", "что", "то", "затем", "значит", "хотя", "если", "так", "вот", "ну",
  "иначе", "в", "во", "на", "за", "из", "от", "до", "у", "для", "про", "об", "о", "при", "над", "под", "без", "через",
  "по", "к", "ко",
]);

/** "Были проекты на Go" asks whether there were. */
const BEING_WORDS: ReadonlySet<string> = new Set(["был", "была", "были", "было", "есть"]);

const POLITE_QUESTION_WORDS: ReadonlySet<string> = new Set(["готовы", "знакомы", "согласны", "открыты"]);

/** Imperatives that hold the floor or apologise instead of asking. */
// prettier-ignore
const NON_QUESTION_IMPERATIVES: ReadonlySet<string> = new Set([
  "подождите", "погодите", "смотрите", "слушайте", "извините", "простите", "представьте", "продолжайте", "видите",
  "слышите",
]);

/** Stems of the topics an interview asks about even in a few words ("опыт с Go", "зарплатные ожидания"). */
// prettier-ignore
const TOPIC_STEMS: readonly string[] = [
  "опыт", "ожидани", "зарплат", "вилк", "удалёнк", "удаленк", "релокац", "переезд", "сложност", "грейд",
];

/** A word: what is left between spaces and the punctuation speech recognisers put in. */
const WORD = /[^\s.,!?…:;«»„“()[\]—–-]+/g;
const LATIN = /[a-z]/;
const MAX_SHORT_QUESTION_WORDS = 5;
const MAX_SHORT_QUESTION_CHARS = 40;
const MAX_DISCOURSE_CHARS = 40;

const wordsOf = (text: string): string[] => text.toLowerCase().match(WORD) ?? [];
const hasPhrase = (text: string, phrase: string) => ` ${text} `.includes(` ${phrase} `);
const hasFragment = (text: string, fragment: string) => ` ${text}`.includes(` ${fragment}`);
const startsWithAny = (word: string, stems: readonly string[]) => stems.some((stem) => word.startsWith(stem));

// "Сталкивались", "расскажете", "поделитесь", "готовы": asking politely in one word.
function looksLikePoliteQuestion(word: string): boolean {
  if (NON_QUESTION_IMPERATIVES.has(word)) return false;
  return (
    POLITE_QUESTION_WORDS.has(word) ||
    (word.length >= 6 && /(?:ли|лись)$/.test(word)) ||
    (word.length >= 5 && /[еи](?:те|тесь)$/.test(word))
  );
}

// A few words that still read as a question without a question word ("опыт с Kafka", "Go или Rust").
function isShortQuestion(words: readonly string[], text: string): boolean {
  if (words.length > MAX_SHORT_QUESTION_WORDS || text.length > MAX_SHORT_QUESTION_CHARS) return false;
  const first = words[0];
  const last = words[words.length - 1];
  if (words.some((word) => FIRST_PERSON_WORDS.has(word))) return false;
  if (FUNCTION_WORDS.has(last) && !LATIN.test(last)) return false;
  if (first === "а" && (words.length < 2 || words.length > 4)) return false;
  if (NON_QUESTION_STARTS.has(first)) return false;
  return (
    words.slice(1, -1).includes("или") ||
    (BEING_WORDS.has(first) && words.length >= 2) ||
    words.some(looksLikePoliteQuestion) ||
    words.some((word) => startsWithAny(word, TOPIC_STEMS))
  );
}

function classify(text: string): UtteranceClass {
  const words = wordsOf(text);
  const normal = words.join(" ");
  const asked = text.includes("?");
  const allIn = (...lists: ReadonlySet<string>[]) => words.every((word) => lists.some((list) => list.has(word)));

  if (words.length === 0) return { kind: "none" };
  if (GREETINGS_AND_REACTIONS.has(normal)) return { kind: "backchannel" };
  if (CONNECTION_CHECKS.some((phrase) => hasPhrase(normal, phrase))) return { kind: "callMechanics" };
  if (
    PLEASANTRIES.some(
      (phrase) => hasPhrase(normal, phrase) && words.length <= wordsOf(phrase).length + PLEASANTRY_EXTRA_WORDS,
    )
  ) {
    return { kind: "backchannel" };
  }
  if (!asked && allIn(FUNCTION_WORDS, ACKNOWLEDGEMENT_WORDS, DISCOURSE_WORDS)) return { kind: "backchannel" };
  if (
    asked ||
    words.some((word) => QUESTION_WORDS.has(word)) ||
    QUESTION_PHRASES.some((phrase) => hasPhrase(normal, phrase))
  ) {
    return { kind: "question", byDefault: false };
  }
  if (
    words.some((word) => OBJECTION_WORDS.has(word)) ||
    OBJECTION_FRAGMENTS.some((fragment) => hasFragment(normal, fragment))
  ) {
    return { kind: "objection" };
  }
  // Fillers alone were settled above: as a backchannel without "?", as a question with it.
  if (
    normal.length < MAX_DISCOURSE_CHARS &&
    words.some((word) => DISCOURSE_WORDS.has(word)) &&
    allIn(DISCOURSE_WORDS, DISCOURSE_GLUE, ACKNOWLEDGEMENT_WORDS)
  ) {
    return { kind: "backchannel" };
  }
  if (allIn(FUNCTION_WORDS, ACKNOWLEDGEMENT_WORDS, DISCOURSE_WORDS, REACTION_WORDS)) return { kind: "backchannel" };
  if (words.some((word) => CALL_ACTIONS.has(word) || startsWithAny(word, CALL_STEMS))) return { kind: "callMechanics" };
  const shortQuestion = isShortQuestion(words, normal);
  const greeted = GREETING_STARTS.has(words[0]) || GREETING_STARTS.has(words.slice(0, 2).join(" "));
  if (!shortQuestion && greeted) return { kind: "backchannel" };
  return { kind: "question", byDefault: !shortQuestion };
}

export const QuestionClassifier = { classify };

/** The pause after a text that lets it be answered before the thought is flushed. */
export const PLAN_PAUSE_MS = 700;
/** A question guessed only by default this short is more likely a fragment. */
const MIN_DEFAULT_QUESTION_CHARS = 25;

export type ProsePlan = { answer: boolean; question: string };

// The part of text said after the previous thought, when text goes on from it word for word.
function newPart(text: string, previousThought: string | null | undefined): string {
  const previous = wordsOf(previousThought ?? "");
  if (previous.length === 0) return text;
  const spans = [...text.matchAll(WORD)];
  const continues = spans.length >= previous.length && previous.every((word, i) => spans[i][0].toLowerCase() === word);
  if (!continues) return text;
  return spans[previous.length] ? text.slice(spans[previous.length].index) : "";
}

/**
 * Whether to answer a text now. previousThought: the previous closed thought (may be null).
 * The whole text is the question; when text continues previousThought (starts with it,
 * compared normalised), only the new part is classified.
 */
export function planProse(
  text: string,
  options: { autoSuggestEnabled: boolean; pauseMs: number; previousThought?: string | null; misheard?: boolean },
): ProsePlan {
  const question = text.trim();
  const verdict = classify(newPart(question, options.previousThought));
  const trailedOff = question.endsWith("..") || question.endsWith("…");
  // A guess waits for more words when it is short or the recogniser doubted what it heard.
  const weakGuess =
    verdict.kind === "question" &&
    verdict.byDefault &&
    (options.misheard === true || question.replace(/[.!?:;]+$/, "").length < MIN_DEFAULT_QUESTION_CHARS);
  const answer =
    options.autoSuggestEnabled &&
    (verdict.kind === "question" || verdict.kind === "objection") &&
    !trailedOff &&
    !weakGuess &&
    options.pauseMs >= PLAN_PAUSE_MS;
  return { answer, question };
}
