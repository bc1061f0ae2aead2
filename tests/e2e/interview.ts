// A short interview as a call really sounds: two interviewers with different
// voices (espeak-ng and festival's kal) asking questions between small talk, at a
// natural pace with pauses, and the candidate's spoken replies (festival's slt). It is laid out
// on one timeline as two tracks: what the call plays into the speakers and
// what the microphone hears. The whole-road test and its bench play both at
// once and watch the overlay.
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { type AppSession } from "./harness";

type Speaker = "interviewer" | "colleague" | "candidate";

/** One line of the interview: a `question` names a word its hint must carry; small talk gets no hint. */
export type Line = { speaker: Speaker; text: string; question?: string; pauseAfterS: number };

// Pauses longer than the 3.5 s that starts a new thought keep each line a thought of its own;
// after a question the candidate waits for the hint, as a user reading it would.
export const INTERVIEW: readonly Line[] = [
  { speaker: "colleague", text: "hello, can you hear me", pauseAfterS: 4.5 },
  { speaker: "colleague", text: "what is a hash map", question: "hash", pauseAfterS: 7 },
  { speaker: "candidate", text: "it keeps values by their keys in buckets", pauseAfterS: 4.5 },
  { speaker: "interviewer", text: "okay, thanks", pauseAfterS: 4.5 },
  { speaker: "interviewer", text: "how does garbage collection work", question: "garbage", pauseAfterS: 7 },
  { speaker: "candidate", text: "it frees the memory that nothing refers to", pauseAfterS: 4.5 },
  { speaker: "colleague", text: "why would you use a queue", question: "queue", pauseAfterS: 7 },
  { speaker: "candidate", text: "to handle the tasks in the order they arrive", pauseAfterS: 4.5 },
  { speaker: "colleague", text: "great, thank you", pauseAfterS: 4.5 },
  { speaker: "interviewer", text: "tell me about binary search trees", question: "tree", pauseAfterS: 8 },
];

const RATE = 16_000;
const LEAD_IN_S = 2;

// espeak-ng and festival speak at their own rates; every line is brought to 16 kHz mono 16-bit.
const VOICES: Record<Speaker, (text: string, wav: string) => void> = {
  interviewer: (text, wav) => execFileSync("espeak-ng", ["-v", "en-us+f2", "-s", "150", "-w", wav, text]),
  colleague: (text, wav) => execFileSync("text2wave", ["-eval", "(voice_kal_diphone)", "-o", wav], { input: text }),
  candidate: (text, wav) =>
    execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", wav], { input: text }),
};

/** A line placed on the timeline: its audio, when it starts and when its speech ends (seconds from the start). */
export type PlacedLine = Line & { wav: string; startS: number; endS: number };
export type Interview = { call: string; microphone: string; lines: PlacedLine[]; lengthS: number };

function seconds(wav: string): number {
  return Number(execFileSync("soxi", ["-D", wav], { encoding: "utf8" }));
}

function silence(dir: string, name: string, lengthS: number): string {
  const wav = join(dir, `${name}.wav`);
  execFileSync("sox", ["-n", "-r", String(RATE), "-c", "1", "-b", "16", wav, "trim", "0", lengthS.toFixed(3)]);
  return wav;
}

export const questionsOf = (interview: Interview) => interview.lines.filter((line) => line.question);

/** Speaks every line into `dir` and writes the two tracks: the call's and the microphone's. */
export function recordInterview(dir: string, lines: readonly Line[] = INTERVIEW): Interview {
  // A call starts with a moment of quiet, as a real one does.
  const leadIn = silence(dir, "lead-in", LEAD_IN_S);
  const call = [leadIn];
  const microphone = [leadIn];
  const placed: PlacedLine[] = [];
  let at = LEAD_IN_S;
  for (const [index, line] of lines.entries()) {
    const spoken = join(dir, `line-${index}.raw.wav`);
    VOICES[line.speaker](line.text, spoken);
    const wav = join(dir, `line-${index}.wav`);
    execFileSync("sox", [spoken, "-r", String(RATE), "-c", "1", "-b", "16", wav]);
    const length = seconds(wav);
    const quiet = silence(dir, `quiet-${index}`, length);
    const pause = silence(dir, `pause-${index}`, line.pauseAfterS);
    const onCall = line.speaker !== "candidate";
    call.push(onCall ? wav : quiet, pause);
    microphone.push(onCall ? quiet : wav, pause);
    placed.push({ ...line, wav, startS: at, endS: at + length });
    at += length + line.pauseAfterS;
  }
  const tracks = { call: join(dir, "call.wav"), microphone: join(dir, "microphone.wav") };
  execFileSync("sox", [...call, tracks.call]);
  execFileSync("sox", [...microphone, tracks.microphone]);
  return { ...tracks, lines: placed, lengthS: at };
}

/**
 * Plays the call into the default output and the microphone's track into `microphoneFeed` at once.
 * Answers when playback started (by this process's clock) and a promise of its end.
 */
export function playInterview(
  interview: Interview,
  microphoneFeed: string,
): { startedAt: number; done: Promise<void> } {
  const players = [
    spawn("paplay", [interview.call], { stdio: "ignore" }),
    spawn("paplay", ["-d", microphoneFeed, interview.microphone], { stdio: "ignore" }),
  ];
  const startedAt = Date.now();
  const done = Promise.all(
    players.map(
      (player) =>
        new Promise<void>((resolve, reject) =>
          player.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended with ${code}`)))),
        ),
    ),
  ).then(() => undefined);
  return { startedAt, done };
}

/** Has the overlay take the test server's microphone ("ci_mic") as the candidate's side of the call. */
export async function hearCandidateOnMicrophone(app: AppSession): Promise<void> {
  await app.driver.executeScript(
    `localStorage.setItem("quillora.candidate_context.enabled", "true");
     localStorage.setItem("selected_audio_devices", JSON.stringify({
       input: { id: "ci_mic", name: "CI_Microphone" }, output: { id: "", name: "" } }));`,
    [],
  );
}

/** An answer episode as the overlay showed it, by the page's clock (the same as this process's). */
export type ShownHint = {
  episode: string;
  question: string;
  shownAt: number;
  provisional: boolean;
  confirmedAt?: number;
  firstTokenMs?: number;
};
export type ShownFinal = { at: number; text: string };
export type OverlayRecord = { finals: ShownFinal[]; hints: ShownHint[] };

/** Starts recording, in the overlay's page, each final line and each answer episode as they first show. */
export async function watchOverlay(app: AppSession): Promise<void> {
  await app.driver.executeScript(
    `window.__road = { finals: [], hints: [] };
     const known = new WeakSet();
     new MutationObserver(() => {
       for (const line of document.querySelectorAll("[data-testid=overlay-final]")) {
         if (known.has(line)) continue;
         known.add(line);
         window.__road.finals.push({ at: Date.now(), text: line.textContent });
       }
       const answer = document.querySelector(".overlay-answer");
       const text = answer?.querySelector("[data-testid=answer-text]")?.textContent ?? "";
       if (!answer || !text.trim()) return;
       let hint = window.__road.hints.find((kept) => kept.episode === answer.dataset.episode);
       if (!hint) {
         hint = { episode: answer.dataset.episode, question: "", shownAt: Date.now(), provisional: false };
         window.__road.hints.push(hint);
       }
       hint.question = answer.querySelector("[data-testid=answer-question]")?.textContent ?? hint.question;
       const state = answer.querySelector("[data-testid=answer-view]")?.dataset.state;
       if (state === "provisional") hint.provisional = true;
       if (state === "confirmed" && hint.confirmedAt === undefined) {
         hint.confirmedAt = Date.now();
         const latency = answer.querySelector("[data-testid=answer-latency]")?.textContent ?? "";
         hint.firstTokenMs = Number(latency.replace(/\\D/g, "")) || undefined;
       }
     }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });`,
    [],
  );
}

export async function overlayRecord(app: AppSession): Promise<OverlayRecord> {
  return (await app.driver.executeScript("return window.__road", [])) as OverlayRecord;
}
