import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SIGN_IN_REQUIRED } from "../../answers";
import type { ScreenRevision } from "../../history";
import { BackendHttpError } from "../../service";
import type { RevisionSave } from "../revisionSave";
import {
  SCREEN_TASK_EPISODE_BASE,
  SCREEN_TASK_TIMEOUT_MS,
  type ScreenTask,
  ScreenTaskManager,
  type ShotRequest,
} from "../screenTaskManager";

const INPUT = {
  image: "data:image/png;base64,iVBO",
  comment: "что выведет код?",
  style: "brief" as const,
  frameCount: 2,
};

function setup(
  shoot: (request: ShotRequest) => AsyncGenerator<string, unknown>,
  save: (save: RevisionSave) => Promise<ScreenRevision> = async (save) => ({
    revision: save.baseRevision + 1,
    requestId: save.requestId,
    createdAt: "2026-12-15T10:00:00.000Z",
    fullText: save.fullText,
    change: save.change,
  }),
) {
  const seen: ScreenTask[] = [];
  const requests: ShotRequest[] = [];
  const saves: RevisionSave[] = [];
  const dropped: { episode: number; signedOut: boolean }[] = [];
  const tasks = new ScreenTaskManager({
    shoot: (request) => {
      requests.push(request);
      return shoot(request);
    },
    owner: () => ({ ownerId: "alice", sessionId: null }),
    save: (request) => {
      saves.push(request);
      return save(request);
    },
    onStart: (task) => seen.push(task),
    onChange: (task) => seen.push(task),
    onDrop: (episode, signedOut) => dropped.push({ episode, signedOut }),
  });
  return { tasks, seen, requests, saves, dropped, last: () => seen.at(-1) };
}

/** A solution the service vouches for with its source. */
const sourced = (frameCount: number, ...pieces: string[]) =>
  async function* (request: ShotRequest): AsyncGenerator<string, void> {
    yield* pieces;
    request.onSource({ frameCount, comment: request.comment, conversation: [{ role: "interviewer", text: "hi" }] });
  };

// Pieces that come only when released (or end in an abort, as the real call does).
function waiting(pieces: string[]) {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  async function* shoot(request: ShotRequest): AsyncGenerator<string, void> {
    await Promise.race([released, new Promise((resolve) => request.signal.addEventListener("abort", resolve))]);
    if (request.signal.aborted) throw new DOMException("aborted", "AbortError");
    yield* pieces;
  }
  return { shoot, release };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("solving a task on the screen", () => {
  it("streams the solution of an output question with the picture and its frames", async () => {
    const { tasks, seen, requests, last } = setup(async function* () {
      yield "Prints ";
      yield "42";
    });
    const episode = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(episode).toBe(SCREEN_TASK_EPISODE_BASE + 1);
    expect(requests[0]).toMatchObject({
      image: INPUT.image,
      style: "brief",
      task: "output",
      revision: { action: "initial", frameCount: 2, comment: INPUT.comment },
    });
    expect(seen.map((task) => task.status)).toEqual(["loading", "loading", "streaming", "streaming", "done"]);
    expect(last()).toMatchObject({ text: "Prints 42", comment: "что выведет код?" });
  });

  it("fails a task that said nothing within a minute, and asks again for the same task on retry", async () => {
    const silent = waiting(["late"]);
    const { tasks, requests, last } = setup(silent.shoot);
    const episode = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(SCREEN_TASK_TIMEOUT_MS);
    expect(last()).toMatchObject({ status: "failed", text: "", retryable: true, failure: { action: "initial" } });
    expect(requests[0].signal.aborted).toBe(true);
    tasks.retryGeneration(episode);
    expect(requests).toHaveLength(2);
    expect(last()).toMatchObject({ status: "loading", episode, failure: null });
  });

  it.each([
    ["an empty solution", async function* () {}],
    [
      "a failed call",
      async function* () {
        yield* [];
        throw new Error("overlay.hint.status.offline");
      },
    ],
  ])("fails on %s", async (_, shoot) => {
    const { tasks, last } = setup(shoot);
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()?.status).toBe("failed");
  });

  it.each([
    ["the service is down", new BackendHttpError(503, "down"), true],
    ["it is too busy", new BackendHttpError(429, "busy"), true],
    ["it refused the request", new BackendHttpError(413, "too large"), false],
  ])("offers to ask again only when that may help: %s", async (_, cause, retryable) => {
    const { tasks, last } = setup(async function* () {
      yield* [];
      throw new Error("overlay.hint.status.serverError", { cause });
    });
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toMatchObject({ status: "failed", retryable });
  });

  it("drops the task when nobody is signed in to solve it", async () => {
    const { tasks, dropped } = setup(async function* () {
      yield* [];
      throw new Error(SIGN_IN_REQUIRED);
    });
    const episode = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(dropped).toEqual([{ episode, signedOut: true }]);
  });

  it("drops a task that said nothing yet when a new one starts, and never hears from it again", async () => {
    const first = waiting(["old"]);
    let calls = 0;
    const { tasks, seen, dropped } = setup((request) =>
      ++calls === 1
        ? first.shoot(request)
        : (async function* () {
            yield "new";
          })(),
    );
    const firstEpisode = tasks.start(INPUT);
    tasks.start({ ...INPUT, comment: "реши" });
    first.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(dropped).toEqual([{ episode: firstEpisode, signedOut: false }]);
    expect(seen.filter((task) => task.episode === firstEpisode).map((task) => task.status)).toEqual([
      "loading",
      "loading",
    ]);
    expect(seen.at(-1)).toMatchObject({ status: "done", text: "new", task: "auto" });
  });

  it("keeps a task that already showed words as failed when a new one starts", async () => {
    let calls = 0;
    const { tasks, seen } = setup((request) =>
      ++calls === 1
        ? (async function* () {
            yield "half a sol";
            await new Promise((resolve) => request.signal.addEventListener("abort", resolve));
          })()
        : (async function* () {})(),
    );
    const firstEpisode = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    tasks.start(INPUT);
    expect(seen.filter((task) => task.episode === firstEpisode).at(-1)).toMatchObject({
      status: "failed",
      text: "half a sol",
    });
  });

  it("keeps a solution the service vouches for as the first revision, saved for the account", async () => {
    const { tasks, saves, last } = setup(sourced(2, "Prints 42"));
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([
      expect.objectContaining({
        target: expect.objectContaining({ ownerId: "alice", sessionId: null }),
        baseRevision: 0,
        fullText: "Prints 42",
        change: { action: "initial" },
        source: { frameCount: 2, comment: INPUT.comment },
      }),
    ]);
    expect(last()).toMatchObject({ status: "done", saving: false, saveFailed: false });
    expect(last()?.revisions).toEqual([
      expect.objectContaining({ revision: 1, createdAt: "2026-12-15T10:00:00.000Z" }),
    ]);
  });

  it("keeps a plain answer without a source unsaved, and refuses a source of other frames", async () => {
    const plain = setup(async function* () {
      yield "Prints 42";
    });
    plain.tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect([plain.last()?.status, plain.saves]).toEqual(["done", []]);

    const other = setup(sourced(1, "Prints 42"));
    other.tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect([other.last()?.status, other.saves]).toEqual(["failed", []]);
  });

  it("keeps a revision whose save failed, and saves it on retry", async () => {
    let refuse = true;
    const { tasks, saves, last } = setup(sourced(2, "Prints 42"), async (save) => {
      if (refuse) throw new Error("offline");
      return { revision: 1, requestId: save.requestId, createdAt: "now", fullText: save.fullText, change: save.change };
    });
    const episode = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toMatchObject({ status: "done", saveFailed: true, refinable: false });
    refuse = false;
    tasks.retrySave(episode);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.map((save) => save.requestId)).toEqual([saves[0].requestId, saves[0].requestId]);
    expect(last()).toMatchObject({
      saveFailed: false,
      refinable: true,
      revisions: [expect.objectContaining({ createdAt: "now" })],
    });
  });
});

describe("refining a solution", () => {
  // The first answer, then one per refinement, each vouched for with the given source.
  function answers(...replies: { text: string; source?: object | null }[]) {
    let call = 0;
    return async function* (request: ShotRequest): AsyncGenerator<string, void> {
      const { text, source } = replies[call++] ?? { text: "" };
      yield text;
      const vouched = source === undefined ? { frameCount: 2, comment: request.comment, conversation: [] } : source;
      if (vouched) request.onSource(vouched);
    };
  }

  async function solved(shoot: (request: ShotRequest) => AsyncGenerator<string, void>) {
    const setUp = setup(shoot);
    const episode = setUp.tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    return { ...setUp, episode };
  }

  it("sends the source, the earlier clarifications and the latest text, and keeps each answer as the next version", async () => {
    const { tasks, episode, requests, saves, last } = await solved(
      answers({ text: "v1" }, { text: "v2" }, { text: "v3" }),
    );
    expect(tasks.revise(episode, { action: "clarify", text: "  n ≤ 10^5  " })).toBe(true);
    expect(last()).toMatchObject({ refining: { action: "clarify", text: "n ≤ 10^5" }, refinable: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(tasks.revise(episode, { action: "alternate" })).toBe(true);
    await vi.advanceTimersByTimeAsync(0);

    expect(requests[2].revision).toEqual({
      action: "alternate",
      source: { frameCount: 2, comment: INPUT.comment, conversation: [] },
      priorClarifications: [{ action: "clarify", text: "n ≤ 10^5" }],
      previousAnswer: "v2",
    });
    expect(saves.map(({ baseRevision, fullText }) => [baseRevision, fullText])).toEqual([
      [0, "v1"],
      [1, "v2"],
      [2, "v3"],
    ]);
    // A refinement waits to be opened; the version shown stays until then.
    expect(last()).toMatchObject({ selected: 1, newVersion: 3, refining: null, refinable: true });
    tasks.selectRevision(episode, 3);
    expect(last()).toMatchObject({ selected: 3, newVersion: null });
  });

  it.each([
    ["an empty clarification", { action: "clarify" as const, text: "   " }],
    ["one over 300 characters", { action: "clarify" as const, text: "x".repeat(301) }],
  ])("refuses %s", async (_, change) => {
    const { tasks, episode, requests } = await solved(answers({ text: "v1" }));
    expect(tasks.revise(episode, change)).toBe(false);
    expect(requests).toHaveLength(1);
  });

  it("refuses a refinement while the last version is unsaved, and of a task that is not the last one", async () => {
    let save!: () => void;
    const saving = new Promise<void>((resolve) => (save = resolve));
    const { tasks, seen, requests } = setup(answers({ text: "v1" }, { text: "other task" }), async (request) => {
      await saving;
      return { ...request, revision: 1, createdAt: "now" };
    });
    const first = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(tasks.revise(first, { action: "alternate" })).toBe(false);
    save();
    await vi.advanceTimersByTimeAsync(0);
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(tasks.revise(first, { action: "alternate" })).toBe(false);
    expect(requests).toHaveLength(2);
    expect(seen.filter((task) => task.episode === first).at(-1)?.refinable).toBe(false);
  });

  it.each([
    ["of another source", { frameCount: 2, comment: "something else", conversation: [] }],
    ["of other frames", { frameCount: 3, comment: INPUT.comment, conversation: [] }],
  ])("fails a refinement %s and keeps the versions as they were", async (_, source) => {
    const { tasks, episode, saves, last } = await solved(answers({ text: "v1" }, { text: "v2", source }));
    tasks.revise(episode, { action: "alternate" });
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toMatchObject({ status: "done", failure: { action: "alternate" }, retryable: true, selected: 1 });
    expect(last()?.revisions).toHaveLength(1);
    expect(saves).toHaveLength(1);
  });

  it("cancels a refinement being written, after which the task may be refined again", async () => {
    let call = 0;
    const slow = waiting(["v2"]);
    const { tasks, episode, requests, last } = await solved((request) =>
      ++call === 1 ? answers({ text: "v1" })(request) : slow.shoot(request),
    );
    tasks.revise(episode, { action: "alternate" });
    tasks.cancelRevision();
    slow.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(requests[1].signal.aborted).toBe(true);
    expect(last()).toMatchObject({ refining: null, failure: null, refinable: true, revisions: [expect.anything()] });
  });

  it("forgets tasks no longer shown once saved, and ignores a save that comes back after all were dropped", async () => {
    let save!: () => void;
    let saving = new Promise<void>((resolve) => (save = resolve));
    const { tasks, seen } = setup(answers({ text: "v1" }, { text: "v2" }, { text: "v3" }), async (request) => {
      await saving;
      return { ...request, revision: request.baseRevision + 1, createdAt: "now" };
    });
    const first = tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    tasks.forget(() => false);
    save();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.filter((task) => task.episode === first).at(-1)).toMatchObject({ saving: false }); // kept while saving
    tasks.forget(() => false);
    const heard = seen.length;
    tasks.selectRevision(first, 1);
    expect(seen).toHaveLength(heard);

    saving = new Promise<void>((resolve) => (save = resolve));
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    tasks.abortAll();
    const afterAbort = seen.length;
    save();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toHaveLength(afterAbort);
  });
});
