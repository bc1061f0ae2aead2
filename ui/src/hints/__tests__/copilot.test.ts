import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type LiveAnswerRequest, type LiveAnswerResult, SIGN_IN_REQUIRED } from "../../answers";
import type { FinalInfo } from "../../live";
import { Copilot, LATE_AFTER_MS, NOTHING_TO_ANSWER_MS } from "../copilot";
import { DRAFT_TIMEOUT_MS } from "../draftGenerator";
import { SERVER_FINAL_GRACE_MS, SILENCE_DEBOUNCE_MS } from "../thoughtBuffer";

type Reply = (request: LiveAnswerRequest) => AsyncGenerator<string, LiveAnswerResult>;

async function* says(...pieces: string[]): AsyncGenerator<string, LiveAnswerResult> {
  for (const piece of pieces) yield piece;
  return { liveSources: null };
}

async function* fails(message: string): AsyncGenerator<string, LiveAnswerResult> {
  yield* [];
  throw new Error(message);
}

/** A reply that waits until released (or aborted, as the real call is). */
function held(pieces: string[]) {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  async function* reply(request: LiveAnswerRequest): AsyncGenerator<string, LiveAnswerResult> {
    await Promise.race([released, new Promise((resolve) => request.signal.addEventListener("abort", resolve))]);
    if (request.signal.aborted) throw new DOMException("aborted", "AbortError");
    return yield* says(...pieces);
  }
  return { reply, release };
}

const hintFor: Reply = (request) => says(`${request.kind}: ${request.question}`);

function setup({ auto = true, reply = hintFor }: { auto?: boolean; reply?: Reply } = {}) {
  const requests: LiveAnswerRequest[] = [];
  const copilot = new Copilot({
    answer: (request) => {
      requests.push(request);
      return reply(request);
    },
    mode: () => "general",
    autoSuggestEnabled: () => auto,
    sessionId: () => "s1",
    call: () => null,
    accountId: () => "alice",
    saveScreenRevision: async ({ baseRevision, requestId, fullText, change }) => ({
      revision: baseRevision + 1,
      requestId,
      createdAt: new Date().toISOString(),
      fullText,
      change,
    }),
    shotQuestion: () => "Solve the task on the screen",
    trace: () => undefined,
  });
  const state = () => copilot.getState();
  let utterance = 0;
  /** One utterance of the other side: its partials as it grows, the end of speech, the service's final. */
  async function speak(text: string, { pauseMs = 900, at = Date.now(), lowConfidence = false } = {}) {
    const key = `1#u${++utterance}`;
    const words = text.split(" ");
    for (let count = 1; count <= words.length; count++) {
      copilot.speculationPartial(words.slice(0, count).join(" "), key);
      await vi.advanceTimersByTimeAsync(150);
    }
    copilot.vad("speech_end", pauseMs);
    const info: FinalInfo = { source: "server", key, pauseMs, occurredAt: new Date(at).toISOString(), lowConfidence };
    copilot.final(text, info);
    await vi.advanceTimersByTimeAsync(0);
  }
  const settle = () => vi.advanceTimersByTimeAsync(SILENCE_DEBOUNCE_MS);
  return { copilot, requests, state, speak, settle };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-15T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("hints on their own", () => {
  it("drafts while the question is spoken and confirms the draft when the speaker stops", async () => {
    const { requests, state, speak, settle } = setup();
    await speak("tell me about your last project");
    expect(state().answer).toMatchObject({ state: "confirmed", question: "tell me about your last project" });
    await settle();
    // Every draft was a hint for the question as far as it was heard; no second answer after the flush.
    expect(requests.every((request) => request.kind === "skeleton")).toBe(true);
    expect(requests.at(-1)?.question).toBe("tell me about your last project");
    expect(state().answer?.answer).toBe("skeleton: tell me about your last project");
    expect(state()).toMatchObject({ thinking: false, late: false, failureKey: null });
  });

  it("answers a question whose last pause was short only once the thought is complete", async () => {
    const { state, speak, settle } = setup();
    await speak("расскажите про ваш опыт", { pauseMs: 500 });
    expect(state().answer?.state).toBe("provisional");
    await settle();
    expect(state().answer).toMatchObject({ state: "confirmed", question: "расскажите про ваш опыт" });
  });

  it("corrects the answer when the complete question turned out different", async () => {
    const { copilot, state, settle } = setup();
    copilot.speculationPartial("what is a hash map", "1#u1");
    await vi.advanceTimersByTimeAsync(0);
    expect(state().answer).toMatchObject({ state: "provisional", answer: "skeleton: what is a hash map" });
    copilot.final("what is a hash map in Go", { source: "server", key: "1#u1", pauseMs: 300 });
    await vi.advanceTimersByTimeAsync(SERVER_FINAL_GRACE_MS);
    await settle();
    expect(state().answer).toMatchObject({
      state: "confirmed",
      corrected: true,
      question: "what is a hash map in Go",
      answer: "skeleton: what is a hash map in Go",
    });
  });

  it.each(["okay, thanks", "хорошо, понятно", "меня слышно?", "добрый день", "…", "э-э мм"])(
    "gives no hint for %j",
    async (text) => {
      const { requests, state, speak, settle } = setup();
      await speak(text);
      await settle();
      expect(requests).toEqual([]);
      expect(state().answer).toBeNull();
    },
  );

  it("waits for more words when the recogniser doubted a question it can only guess at", async () => {
    const { state, speak, settle } = setup();
    await speak("do you have experience with docker", { lowConfidence: true });
    await settle();
    expect(state().answer).toBeNull();
    await speak("what is a hash map");
    await settle();
    expect(state().answer?.state).toBe("confirmed");
    expect(state().answer?.question).toContain("what is a hash map");
  });

  it("takes back a draft made for what turned out to be small talk, and shows the answer before it", async () => {
    const { copilot, state, speak, settle } = setup();
    await speak("what is a hash map");
    await settle();
    const first = state().answer;
    await vi.advanceTimersByTimeAsync(5000);
    // A draft starts on "what do you think" and the thought ends as a plain acknowledgement.
    copilot.speculationPartial("what do you think", "1#u9");
    await vi.advanceTimersByTimeAsync(0);
    expect(state().answer?.episode).not.toBe(first?.episode);
    copilot.final("I think so.. okay.. thanks..", { source: "server", key: "1#u9", pauseMs: 900 });
    await settle();
    expect(state().answer).toEqual(first);
  });

  it("never lets a late answer cover a newer question", async () => {
    const slow = held(["the first answer"]);
    const { state, speak, settle } = setup({
      reply: (request) => (request.question.startsWith("what is a hash") ? slow.reply(request) : hintFor(request)),
    });
    await speak("what is a hash map");
    await settle();
    await vi.advanceTimersByTimeAsync(4000);
    await speak("why did you leave your last job");
    await settle();
    slow.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().answer).toMatchObject({ question: "why did you leave your last job", state: "confirmed" });
  });

  it("answers each question once, whatever the transcript repeats or sends out of order", async () => {
    const { copilot, requests, state, speak, settle } = setup();
    await speak("what is a hash map");
    await settle();
    const asked = requests.length;
    // The same final again, and a final said before the user's reply arriving after it.
    copilot.final("what is a hash map", { source: "server", key: "1#u1", pauseMs: 900 });
    copilot.candidateReply({ text: "it maps keys to values", occurredAt: new Date().toISOString() });
    copilot.final("why", {
      source: "server",
      key: "1#u7",
      pauseMs: 900,
      occurredAt: new Date(Date.now() - 60_000).toISOString(),
    });
    await settle();
    expect(requests.length).toBe(asked);
    expect(state().answer?.question).toBe("what is a hash map");
  });

  it("survives a run-on of ten thousand characters of mixed Russian and English", async () => {
    const { copilot, state, settle } = setup();
    const runOn = "мы используем Kafka and Postgres и ".repeat(300);
    copilot.speculationPartial(runOn, "1#u1");
    copilot.final(runOn, { source: "server", key: "1#u1", pauseMs: 900 });
    await settle();
    expect(state().heard).toHaveLength(1);
  });
});

describe("the conversation sent with a hint", () => {
  it("carries the earlier question, its answer and the user's reply, not the question itself", async () => {
    const { copilot, requests, speak, settle } = setup();
    await speak("what is a hash map");
    await settle();
    copilot.candidateReply({ text: "it maps keys to values", occurredAt: new Date().toISOString() });
    await vi.advanceTimersByTimeAsync(4000);
    await speak("and how does it handle collisions");
    await settle();
    const history = requests.at(-1)?.history ?? [];
    expect(history.map((turn) => turn.role)).toEqual(["interviewer", "assistant", "candidate"]);
    expect(history.map((turn) => turn.text).join(" ")).not.toContain("collisions");
  });
});

describe("asking by hand", () => {
  it("works with automatic hints off, and says when there is nothing to answer", async () => {
    const { copilot, requests, state, speak, settle } = setup({ auto: false });
    copilot.askNow();
    expect(state().nothingToAnswer).toBe(true);
    await vi.advanceTimersByTimeAsync(NOTHING_TO_ANSWER_MS);
    expect(state().nothingToAnswer).toBe(false);

    await speak("what is a hash map");
    await settle();
    expect(requests).toEqual([]);
    copilot.askNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().answer).toMatchObject({ state: "confirmed", question: "what is a hash map" });
  });

  it("answers the question being spoken once, and the next question on its own again", async () => {
    const { copilot, requests, state, speak, settle } = setup();
    copilot.speculationPartial("so what is", "1#u1");
    copilot.askNow();
    await vi.advanceTimersByTimeAsync(0);
    const asked = requests.length;
    copilot.final("so what is a hash map", { source: "server", key: "1#u1", pauseMs: 900 });
    await settle();
    expect(requests.length).toBe(asked);
    expect(state().answer).toMatchObject({ state: "confirmed", question: "so what is" });

    await vi.advanceTimersByTimeAsync(4000);
    copilot.askNow(); // the last thought again, already complete
    await vi.advanceTimersByTimeAsync(4000);
    await speak("why did you leave your last job");
    await settle();
    expect(state().answer).toMatchObject({ state: "confirmed", question: "why did you leave your last job" });
  });
});

describe("answers that fail", () => {
  it("shows nothing for a reply that only says WAIT", async () => {
    const { state, speak, settle } = setup({ reply: () => says("WA", "IT") });
    await speak("what is a hash map");
    await settle();
    expect(state().answer).toBeNull();
  });

  it("says the answer is late when no word of it comes in time", async () => {
    const silent = held([]);
    const { copilot, requests, state, speak, settle } = setup({ auto: false, reply: silent.reply });
    await speak("what is a hash map");
    await settle();
    copilot.askNow();
    await vi.advanceTimersByTimeAsync(LATE_AFTER_MS);
    expect(state()).toMatchObject({ thinking: true, late: true });
    // One more try after the first timeout, then it gives up.
    await vi.advanceTimersByTimeAsync(2 * DRAFT_TIMEOUT_MS);
    expect(requests).toHaveLength(2);
    expect(state()).toMatchObject({ thinking: false, late: true, answer: null });
  });

  it("keeps the answer shown when a correction fails, saying why", async () => {
    const { copilot, state, settle } = setup({
      reply: (request) => (request.question.endsWith("Go") ? fails("overlay.hint.status.offline") : hintFor(request)),
    });
    copilot.speculationPartial("what is a hash map", "1#u1");
    await vi.advanceTimersByTimeAsync(0);
    copilot.final("what is a hash map in Go", { source: "server", key: "1#u1", pauseMs: 300 });
    await settle();
    expect(state()).toMatchObject({
      answer: { answer: "skeleton: what is a hash map" },
      updateFailed: true,
      failureKey: "overlay.hint.status.offline",
    });
  });
});

describe("the panels an answer opens", () => {
  const panels: Reply = (request) => {
    if (request.kind === "solution") return says("```python\n", "def reverse(items): ...\n```");
    if (request.kind === "design")
      return says(
        JSON.stringify({
          diagram: {
            title: "Shortener",
            say: ["Clients call the API"],
            nodes: [
              { id: "api", label: request.question.includes("кэш") ? "API + кэш" : "API", kind: "service" },
              { id: "db", label: "DB", kind: "db" },
            ],
            edges: [{ from: "api", to: "db" }],
          },
        }),
      );
    if (/спроектир|design/iu.test(request.question)) return says("#design\nServices - storage - scale");
    if (/напиш|write/iu.test(request.question)) return says("#code\nTwo pointers\n- swap ends");
    return hintFor(request);
  };

  it("opens the code panel for a coding question and refines it with a clarification", async () => {
    const { requests, state, speak, settle } = setup({ reply: panels });
    await speak("напишите функцию которая разворачивает массив");
    await settle();
    expect(state().code).toMatchObject({ status: "done", refined: false });
    const solution = requests.find((request) => request.kind === "solution");
    expect(solution?.question).toContain("Предварительный план:\n- Two pointers\n- swap ends");

    await vi.advanceTimersByTimeAsync(4000);
    await speak("да, массив уже отсортирован");
    await settle();
    const refined = requests.filter((request) => request.kind === "solution").at(-1);
    expect(refined?.question).toContain("Уточнение интервьюера: да, массив уже отсортирован");
    expect(state().code).toMatchObject({ status: "done", refined: true });
    // The clarification got no hint of its own.
    expect(state().answer?.question).toBe("напишите функцию которая разворачивает массив");
  });

  it("offers a diagram for a design question, redraws it on a follow-up and marks what changed", async () => {
    const { copilot, state, speak, settle } = setup({ reply: panels });
    await speak("спроектируйте сервис коротких ссылок");
    await settle();
    expect(state().designOffer?.episode).toBe(state().answer?.episode);
    copilot.showDesign();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().design).toMatchObject({ status: "done", diagram: { title: "Shortener" } });

    await vi.advanceTimersByTimeAsync(4000);
    await speak("а если нагрузка вырастет и нужен кэш?");
    await settle();
    expect(state().design).toMatchObject({ refined: true, clarification: "а если нагрузка вырастет и нужен кэш?" });
    expect([...(state().design?.changedNodes ?? [])]).toEqual(["api"]);

    await vi.advanceTimersByTimeAsync(4000);
    await speak("давайте теперь перейдём к другой задаче");
    await settle();
    expect(state().design).toBeNull();
  });
});

describe("a task on the screen", () => {
  it("joins the answers as a card after the hints, asked with its picture, style and frames", async () => {
    const { copilot, requests, state, speak, settle } = setup();
    await speak("what is a hash map");
    await settle();
    copilot.askScreen({ image: "data:image/png;base64,iVBO", comment: "find the bug", style: "code", frameCount: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.at(-1)).toMatchObject({
      kind: "shot",
      screenshot: "data:image/png;base64,iVBO",
      shot: { style: "code", task: "output" },
      shotRevision: { action: "initial", frameCount: 1, comment: "find the bug" },
    });
    expect(state().history.entries.map((entry) => entry.card?.status ?? "hint")).toEqual(["hint", "done"]);
    expect(state().answer).toMatchObject({ answer: "shot: find the bug", state: "confirmed" });

    // A later hint still goes after it.
    await vi.advanceTimersByTimeAsync(4000);
    await speak("why did you leave your last job");
    await settle();
    expect(state().history.entries.map((entry) => entry.card?.status ?? "hint")).toEqual(["hint", "done", "hint"]);
  });

  it.each([
    ["no comment", "", undefined, "Solve the task on the screen"],
    ["frames and no comment", "", "The task spans 2 frames:", "The task spans 2 frames: Solve the task on the screen"],
    ["frames and a comment", "find the bug", "The task spans 2 frames:", "The task spans 2 frames: find the bug"],
  ])("asks a task with %s, keeping the user's comment apart", async (_, comment, framesNote, question) => {
    const { copilot, requests, state } = setup();
    const frameCount = framesNote ? 2 : 1;
    copilot.askScreen({ image: "data:image/png;base64,iVBO", comment, style: "code", frameCount, framesNote });
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.at(-1)).toMatchObject({
      kind: "shot",
      question,
      shotRevision: { action: "initial", frameCount, comment },
    });
    expect(state().answer).toMatchObject({ question: comment, card: { comment } });
  });

  it("loses the cards of screen tasks when another account signs in, keeping the hints", async () => {
    const { copilot, state, speak, settle } = setup();
    await speak("what is a hash map");
    await settle();
    copilot.askScreen({ image: "data:image/png;base64,iVBO", comment: "find the bug", style: "code", frameCount: 1 });
    await vi.advanceTimersByTimeAsync(0);
    copilot.accountChanged();
    expect(state().history.entries.map((entry) => entry.card?.status ?? "hint")).toEqual(["hint"]);
  });

  it.each([
    ["solved", true],
    ["still being solved", false],
  ])("keeps a screen task %s before the call when the call starts", async (_, solvedFirst) => {
    const slow = held(["the fix"]);
    const { copilot, state } = setup({ reply: slow.reply });
    copilot.askScreen({ image: "data:image/png;base64,iVBO", comment: "find the bug", style: "code", frameCount: 1 });
    if (solvedFirst) slow.release();
    await vi.advanceTimersByTimeAsync(0);
    copilot.begin();
    slow.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().answer).toMatchObject({ question: "find the bug", answer: "the fix", card: { status: "done" } });

    copilot.stop();
    expect(state().history.entries).toEqual([]);
  });

  it("drops a task nobody is signed in to solve, and says to sign in", async () => {
    const { copilot, state } = setup({
      reply: async function* () {
        yield* [];
        throw new Error(SIGN_IN_REQUIRED);
      },
    });
    copilot.askScreen({ image: "data:image/png;base64,iVBO", comment: "", style: "code", frameCount: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toMatchObject({ answer: null, failureKey: SIGN_IN_REQUIRED });
  });
});
