// Text written by the service or a model, shown as Markdown (tables, lists, math, highlighted
// code). Raw HTML in it is shown as text, never parsed into the page; links and pictures are drawn
// by ./elements, so nothing in the text navigates or loads by itself.
import "katex/dist/katex.min.css";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import ReactMarkdown from "react-markdown";
import { components } from "./elements";
import "./markdown.css";
import { rehypePlugins, remarkPlugins } from "./plugins";

/** The most of a text that is shown; an answer is far shorter, so more is a runaway or planted text. */
export const MAX_SHOWN_LENGTH = 60_000;

/** The part of `text` that is shown, never ending in half a character. */
export function shownPart(text: string): string {
  if (text.length <= MAX_SHOWN_LENGTH) return text;
  const end = /[\uD800-\uDBFF]/u.test(text[MAX_SHOWN_LENGTH - 1]) ? MAX_SHOWN_LENGTH - 1 : MAX_SHOWN_LENGTH;
  return text.slice(0, end);
}

/**
 * One piece of Markdown rendered on its own, after the definitions it refers to; memoised, so an
 * unchanged piece is not rendered again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({
  source,
  definitions,
}: {
  source: string;
  definitions: string;
}) {
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
      {definitions ? `${definitions}\n\n${source}` : source}
    </ReactMarkdown>
  );
});

/** Marks where a text longer than is shown was cut. */
export function CutMark() {
  const { t } = useTranslation();
  return (
    <p className="markdown-cut" data-testid="markdown-cut">
      … {t("session.review.practiceSet.answerTooLong")}
    </p>
  );
}

export function Markdown({ text, testId }: { text: string; testId?: string }) {
  const shown = shownPart(text);
  return (
    <div className="markdown" data-testid={testId}>
      <MarkdownBlock source={shown} definitions="" />
      {shown !== text && <CutMark />}
    </div>
  );
}
