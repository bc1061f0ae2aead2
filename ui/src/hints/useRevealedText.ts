// The part of a streaming answer to show now (see revealedText): re-read when
// the text changes and again when it has stood unchanged long enough.
import { useEffect, useState } from "react";
import { REVEAL_ANY_MS, REVEAL_LINE_MS, revealedText } from "./panelText";

export function useRevealedText(text: string, streaming: boolean): string {
  // How long the current text has stood, as far as the timers have told.
  const [stood, setStood] = useState({ text: "", ms: 0 });
  useEffect(() => {
    if (!streaming) return;
    const timers = [REVEAL_LINE_MS, REVEAL_ANY_MS].map((ms) => setTimeout(() => setStood({ text, ms }), ms));
    return () => timers.forEach(clearTimeout);
  }, [text, streaming]);
  if (!streaming) return text;
  return revealedText(text, stood.text === text ? stood.ms : 0);
}
