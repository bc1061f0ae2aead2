// A few words naming what an untitled call was about: taken from the first
// question in the start of its transcript, without the filler and question
// words around it.

const TOPIC_WINDOW = 4000;
const MAX_TOPIC_WORDS = 5;

const SENTENCE_BREAK = /(?<=[.!?…])\s+|\r?\n/u;
const SPEAKER_LABEL = /^(?:собеседник|интервьюер|them|interviewer)\s*:\s*/iu;
// Letters and digits, with + # . - allowed inside (C++, C#, Node.js, e-mail).
const WORD = /[\p{L}\p{N}][\p{L}\p{N}+#.-]*/gu;
const TRAILING_PUNCTUATION = /[.-]+$/u;
// Only the first letter upper-case: an ordinary word at the start of a sentence, not "SQL" or "JavaScript".
const CAPITALISED = /^\p{Lu}[^\p{Lu}]*$/u;

const FILLERS = new Set(["ну", "вот", "же", "ли", "бы", "a", "an", "the"]);

const STOP_WORDS = new Set(
  `
  а и но ну вот так же ли бы да окей ок хорошо ладно давай давайте какие какой какая какое каких что
  чем как почему зачем где когда сколько кто есть это этот эта такое такой там тут у в во на о об про
  для с со по к из от то мне нам вам тебе вас тебя ты вы мы я нас твой ваш можешь можете могли
  расскажи расскажите скажи скажите назови назовите назвать объясни объясните знаешь знаете подскажи
  подскажите был была было были будет также тоже ещё еще уже вообще например получается значит слушай
  смотри the a an and or so ok okay well what which how why when where who is are do does did can
  could would you your me tell about of in on to for with there this that it have has be
  `
    .trim()
    .split(/\s+/u),
);

type Word = { text: string; position: number };

const isStopWord = (word: Word) => STOP_WORDS.has(word.text.toLowerCase());

function firstQuestion(transcript: string): string | null {
  for (const part of transcript.slice(0, TOPIC_WINDOW).split(SENTENCE_BREAK)) {
    const sentence = part.trim().replace(SPEAKER_LABEL, "");
    if (sentence.endsWith("?")) return sentence;
  }
  return null;
}

/** The topic of a call from its transcript, or null when it asked no usable question. */
export function meetingTopic(transcript: string): string | null {
  const question = firstQuestion(transcript);
  if (question === null) return null;
  const words: Word[] = [...question.matchAll(WORD)]
    .map((match, position) => ({ text: match[0].replace(TRAILING_PUNCTUATION, ""), position }))
    .filter((word) => !FILLERS.has(word.text.toLowerCase()));

  const start = words.findIndex((word) => !isStopWord(word));
  if (start < 0) return null;
  const topic = words.slice(start, start + MAX_TOPIC_WORDS);
  while (isStopWord(topic[topic.length - 1])) topic.pop();

  const [first] = topic;
  if (first.position === 0 && CAPITALISED.test(first.text)) first.text = first.text.toLowerCase();
  return topic.map((word) => word.text).join(" ");
}
