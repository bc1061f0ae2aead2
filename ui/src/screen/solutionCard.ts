// A screen task's solution read into a card: the first code block, and the sections the model
// writes under fixed headers ("ИДЕЯ: …", "ПЛАН: …"); a text with neither stays free-form.

export type CardSections = {
  idea?: string;
  plan: string[];
  invariant?: string;
  complexity?: string;
  checks: string[];
  clarify?: string;
  tests: string[];
  answer?: string;
  why: string[];
};

export type SolutionCard = {
  kind: "solve" | "output";
  /** No header and no code block: the text is shown as it is. */
  freeForm: boolean;
  /** Lines before the first header, code block left out, as written (Markdown). */
  preamble: string[];
  /** The first fenced block; still growing (no closing fence yet) while it streams. */
  code: { text: string; language: string; complete: boolean } | null;
  sections: CardSections;
  /** The card's line in the answer history: at most two entries. */
  summary: string[];
};

type SectionKey = keyof CardSections | "language";

const HEADERS: ReadonlyMap<string, SectionKey> = new Map([
  ["ИДЕЯ", "idea"],
  ["ПЛАН", "plan"],
  ["ИНВАРИАНТ", "invariant"],
  ["СЛОЖНОСТЬ", "complexity"],
  ["ЯЗЫК", "language"],
  ["ПРОВЕРИТЬ", "checks"],
  // A misspelling models make often enough to be worth reading.
  ["ПРОВЕРИТТЬ", "checks"],
  ["УТОЧНИТЬ", "clarify"],
  ["ТЕСТЫ", "tests"],
  ["ОТВЕТ", "answer"],
  ["ПОЧЕМУ", "why"],
]);

const HEADER_LINE = new RegExp(`^\\s*(${[...HEADERS.keys()].join("|")})\\s*:\\s*(.*)$`, "u");
const LIST_MARKER = /^\s*(?:(?:\d+[.)]|-)\s+|•\s*)/u;
const HEADING_MARKER = /^\s*#+\s+/u;
const OPENING_FENCE = /^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)/u;
const CLOSING_FENCE = /^ {0,3}(`{3,}|~{3,})\s*$/u;

const DEFAULT_LANGUAGE = "Python 3";
// Keys are lower case; the first key of a name is also how its code is highlighted.
const LANGUAGE_NAMES: ReadonlyMap<string, string> = new Map([
  ["python", "Python 3"],
  ["python3", "Python 3"],
  ["py", "Python 3"],
  ["go", "Go"],
  ["golang", "Go"],
  ["java", "Java"],
  ["kotlin", "Kotlin"],
  ["cpp", "C++"],
  ["c++", "C++"],
  ["c", "C"],
  ["csharp", "C#"],
  ["c#", "C#"],
  ["javascript", "JavaScript"],
  ["js", "JavaScript"],
  ["typescript", "TypeScript"],
  ["ts", "TypeScript"],
  ["rust", "Rust"],
  ["sql", "SQL"],
  ["swift", "Swift"],
  ["ruby", "Ruby"],
  ["php", "PHP"],
]);

/** The name shown for a language as a fence or the model wrote it; unknown names stay as written. */
function languageName(written: string): string {
  const name = written.trim();
  return name ? (LANGUAGE_NAMES.get(name.toLowerCase()) ?? name) : DEFAULT_LANGUAGE;
}

/** The fence language that highlights code shown under `name`. */
export function highlightLanguage(name: string): string {
  for (const [id, shown] of LANGUAGE_NAMES) if (shown === name) return id;
  return name.toLowerCase();
}

/** The line without bold markers and code ticks; what sits between ticks keeps its underscores. */
function plain(line: string): string {
  return line
    .split("`")
    .map((part, index) => (index % 2 === 0 ? part.replaceAll("**", "").replaceAll("__", "") : part))
    .join("");
}

const listItem = (line: string) => line.replace(LIST_MARKER, "").trim();

type CodeSplit = { code: SolutionCard["code"]; rest: string[] };

/** Takes the first fenced block out of the lines; the lines around it are read for sections. */
function splitCode(lines: string[]): CodeSplit {
  const start = lines.findIndex((line) => OPENING_FENCE.test(line));
  const opening = start >= 0 ? OPENING_FENCE.exec(lines[start]) : null;
  if (!opening) return { code: null, rest: lines };
  const [, fence, info] = opening;
  const closes = (line: string) => {
    const closing = CLOSING_FENCE.exec(line)?.[1];
    return closing !== undefined && closing[0] === fence[0] && closing.length >= fence.length;
  };
  const end = lines.findIndex((line, index) => index > start && closes(line));
  const complete = end >= 0;
  const body = lines.slice(start + 1, complete ? end : lines.length);
  return {
    code: { text: body.join("\n"), language: languageName(info), complete },
    rest: [...lines.slice(0, start), ...(complete ? lines.slice(end + 1) : [])],
  };
}

type Reading = { preamble: string[]; sections: Map<SectionKey, string[]> };

/** Lines up to the first header are the preamble; a header line starts a section, its text included. */
function readSections(lines: string[]): Reading {
  const preamble: string[] = [];
  const sections = new Map<SectionKey, string[]>();
  let current: string[] | null = null;
  for (const line of lines) {
    const header = HEADER_LINE.exec(plain(line));
    const key = header && HEADERS.get(header[1]);
    if (header && key) {
      current = sections.get(key) ?? [];
      sections.set(key, current);
      if (header[2].trim()) current.push(header[2].trim());
    } else if (current) {
      if (line.trim()) current.push(plain(line).trim());
    } else {
      preamble.push(line);
    }
  }
  return { preamble: trimBlankEnds(preamble), sections };
}

function trimBlankEnds(lines: string[]): string[] {
  const filled = lines.flatMap((line, index) => (line.trim() ? [index] : []));
  return filled.length ? lines.slice(filled[0], filled[filled.length - 1] + 1) : [];
}

function cardSections(read: Map<SectionKey, string[]>): CardSections {
  const text = (key: SectionKey, separator = " ") => read.get(key)?.join(separator);
  const list = (key: SectionKey, separator?: string) =>
    (read.get(key) ?? [])
      .flatMap((line) => (separator ? line.split(separator) : [line]))
      .map(listItem)
      .filter(Boolean);
  return {
    idea: text("idea"),
    plan: list("plan"),
    invariant: text("invariant"),
    complexity: text("complexity"),
    checks: list("checks", "·"),
    clarify: text("clarify"),
    tests: list("tests", " · "),
    answer: text("answer", "\n"),
    why: list("why"),
  };
}

/** A line of free text worth a bullet: its markup removed, and some letter or digit left. */
function meaningfulLine(line: string): string {
  const text = listItem(plain(line).replace(HEADING_MARKER, ""));
  return /[\p{L}\p{N}]/u.test(text) ? text : "";
}

function summarize({ kind, freeForm, preamble, sections }: Omit<SolutionCard, "summary" | "code">): string[] {
  if (freeForm)
    return preamble
      .map(meaningfulLine)
      .filter(Boolean)
      .slice(0, 2)
      .map((line) => `- ${line}`);
  const answerLine = sections.answer?.split("\n")[0];
  const lines =
    kind === "output"
      ? [answerLine || sections.idea, sections.why[0]]
      : [sections.idea || answerLine, sections.complexity || sections.tests[0]];
  return lines.filter((line): line is string => Boolean(line));
}

export function parseSolutionCard(text: string, taskType: "output" | "auto"): SolutionCard {
  const { code, rest } = splitCode(text.split(/\r?\n/u));
  const { preamble, sections: read } = readSections(rest);
  const language = read.get("language")?.join(" ");
  if (code && language) code.language = languageName(language);
  const sections = cardSections(read);
  const freeForm = read.size === 0 && code === null;
  const answersWithoutIdea = read.has("answer") && !read.has("idea");
  const kind = taskType === "output" || answersWithoutIdea || freeForm ? "output" : "solve";
  return { kind, freeForm, preamble, code, sections, summary: summarize({ kind, freeForm, preamble, sections }) };
}
