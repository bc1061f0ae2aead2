// Text written by the service or a model, shown as Markdown (tables, lists, math, highlighted
// code). Raw HTML in it is shown as text, never parsed into the page; links and pictures are drawn
// by ./elements, so nothing in the text navigates or loads by itself. The renderer loads on its
// own (the overlay asks for it once it has painted); until it is there a block shows as plain text.
import { useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import "./markdown.css";

type Renderer = typeof import("./renderer");

let renderer: Renderer | null = null;
let loading: Promise<Renderer | null> | null = null;
const waiting = new Set<() => void>();

/** Loads the renderer once; a failed load is tried again by the next block that needs it. */
export function loadMarkdownRenderer(): Promise<Renderer | null> {
  loading ??= import("./renderer").then(
    (loaded) => {
      renderer = loaded;
      for (const wake of waiting) wake();
      return loaded;
    },
    (error: unknown) => {
      console.warn("The Markdown renderer did not load:", error);
      loading = null;
      return null;
    },
  );
  return loading;
}

function subscribe(wake: () => void): () => void {
  waiting.add(wake);
  void loadMarkdownRenderer();
  return () => waiting.delete(wake);
}

/** The renderer once it has loaded (asking for it), else null. */
export function useMarkdownRenderer(): Renderer | null {
  return useSyncExternalStore(subscribe, () => renderer);
}

/** A text as written, while the renderer is not there yet. */
export function PlainText({ text }: { text: string }) {
  return <p className="markdown-plain">{text}</p>;
}

/** The most of a text that is shown; an answer is far shorter, so more is a runaway or planted text. */
export const MAX_SHOWN_LENGTH = 60_000;

/** The part of `text` that is shown, never ending in half a character. */
export function shownPart(text: string): string {
  if (text.length <= MAX_SHOWN_LENGTH) return text;
  const end = /[\uD800-\uDBFF]/u.test(text[MAX_SHOWN_LENGTH - 1]) ? MAX_SHOWN_LENGTH - 1 : MAX_SHOWN_LENGTH;
  return text.slice(0, end);
}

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
  const loaded = useMarkdownRenderer();
  return (
    <div className="markdown" data-testid={testId}>
      {loaded ? <loaded.MarkdownBlock source={shown} definitions="" /> : <PlainText text={shown} />}
      {shown !== text && <CutMark />}
    </div>
  );
}
