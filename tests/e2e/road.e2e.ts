// The whole road as a user has it: an interview plays through the speakers
// (two interviewers, questions between small talk) while the candidate answers
// into the microphone. The real app hears it through PulseAudio, the real
// service transcribes it, each question gets a hint of its own in the overlay
// (a draft, then confirmed) and small talk none; afterwards the dashboard shows
// the meeting with the interviewers' questions and the candidate's replies.
// The overlay at each answer lands in build/e2e-screens.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  openDashboard,
  click,
  openOverlayMenu,
  screenshot,
  serviceGet,
  signInToOverlay,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  textOf,
  waitFor,
  type AppSession,
  type ServiceRun,
} from "./harness";
import {
  hearCandidateOnMicrophone,
  overlayRecord,
  playInterview,
  questionsOf,
  recordInterview,
  watchOverlay,
  type Interview,
  type ShownHint,
} from "./interview";

let service: ServiceRun;
let app: AppSession;
let key: string;
let interview: Interview;

beforeAll(async () => {
  interview = recordInterview(mkdtempSync(join(tmpdir(), "quillora-interview-")));
  service = await startService();
  app = await startFreshApp();
  key = await signInToOverlay(app, "candidate@example.org");
  await hearCandidateOnMicrophone(app);
}, 120_000);

afterAll(async () => {
  await app.close();
  await service.stop();
  await stopDriver();
});

type Session = { id: string; status: string };
type SessionEvent = { kind: string; content: string };

/** Plays the whole interview, saving a picture of the overlay whenever an answer is confirmed. */
async function listenThrough(): Promise<{ startedAt: number; hints: ShownHint[] }> {
  await watchOverlay(app);
  await startListening(app);
  const playback = playInterview(interview, "ci_mic_feed");
  let ended = false;
  void playback.done.finally(() => (ended = true));
  const questions = questionsOf(interview);
  const lastQuestionEnd = Math.max(...questions.map((line) => line.endS));
  const lastHintBy = playback.startedAt + (lastQuestionEnd + 30) * 1000;
  const pictured = new Set<string>();
  for (;;) {
    const { hints } = await overlayRecord(app);
    for (const hint of hints) {
      if (hint.confirmedAt === undefined || pictured.has(hint.episode)) continue;
      pictured.add(hint.episode);
      await screenshot(`road-answer-${pictured.size}`);
    }
    if (ended && (pictured.size >= questions.length || Date.now() > lastHintBy)) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  await playback.done;
  return { startedAt: playback.startedAt, hints: (await overlayRecord(app)).hints };
}

describe("an interview heard from start to end", () => {
  it("answers each question once, small talk never, and keeps the meeting with both sides", async () => {
    const { startedAt, hints } = await listenThrough();
    const at = (seconds: number) => startedAt + seconds * 1000;
    const questions = questionsOf(interview);
    const report = hints.map((hint) => `"${hint.question}" at ${((hint.shownAt - startedAt) / 1000).toFixed(1)} s`);

    // Each question's hint shows between its start and the next question's: small talk gets none of its own.
    expect(hints, `hints shown: ${report.join(", ")}`).toHaveLength(questions.length);
    for (const [index, question] of questions.entries()) {
      const hint = hints[index];
      const next = questions[index + 1];
      expect(hint.shownAt, `the hint for "${question.text}"`).toBeGreaterThan(at(question.startS));
      if (next) expect(hint.shownAt, `the hint for "${question.text}"`).toBeLessThan(at(next.startS));
      expect(hint.provisional, `"${question.text}" was drafted first`).toBe(true);
      expect(hint.confirmedAt, `"${question.text}" was confirmed`).toBeDefined();
      expect(hint.question.toLowerCase()).toContain(question.question);
    }

    // The candidate's replies reach the service as theirs; the call's lines as the interviewers'.
    await openOverlayMenu(app);
    await click(app, "[data-testid=overlay-end-talk]");
    const [session] = await waitFor(async () => {
      const { sessions } = await serviceGet<{ sessions: Session[] }>(key, "/api/sessions");
      return sessions[0]?.status === "ended" ? sessions : undefined;
    }, 20_000);
    const { events } = await serviceGet<{ events: SessionEvent[] }>(key, `/api/sessions/${session.id}`);
    const said = (kind: string) =>
      events
        .filter((event) => event.kind === kind)
        .map((event) => event.content)
        .join(" | ");
    // Words the recogniser hears in these replies whatever the audio's offset in the stream: "memory" and
    // "order" each come out wrong at a quarter of the offsets (the outcome repeats every 40 ms of offset).
    for (const word of ["keys", "frees", "tasks"]) expect(said("candidate"), "the candidate's turns").toContain(word);
    for (const question of questions) expect(said("transcript"), "the call's turns").toContain(question.question);
    expect(said("candidate")).not.toContain("hash");

    // The dashboard lists the meeting and opens it with both sides of the talk.
    await openDashboard(app, "/chats");
    await waitFor(async () => (await textOf(app, "[data-testid=meetings-row-title]")) || undefined);
    await click(app, "[data-testid=meetings-row-title]");
    await waitFor(async () => (await textOf(app, "[data-testid=meeting-tab-conversation]")) || undefined);
    await click(app, "[data-testid=meeting-tab-conversation]");
    const conversation = await waitFor(async () => {
      const text = await textOf(app, "[data-testid=meeting-conversation]");
      return text?.includes("garbage") ? text : undefined;
    }).catch(async () => {
      const page = await app.driver.executeScript("return location.pathname + ': ' + document.body.innerText", []);
      throw new Error(`the meeting never showed its questions; the dashboard shows ${String(page)}`);
    });
    expect(conversation).toContain("queue");
    expect(conversation).not.toContain("visible_answer");
    const replies = (await app.driver.executeScript(
      `return [...document.querySelectorAll(".meeting-message.candidate")].map((turn) => turn.textContent)`,
      [],
    )) as string[];
    expect(replies.join(" | ")).toContain("frees");
    await screenshot("road-meeting");
  }, 300_000);
});
