import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScreenRevision } from "../../history";
import type { RevisionSave } from "../revisionSave";
import {
  SCREEN_TASK_EPISODE_BASE,
  SCREEN_TASK_TIMEOUT_MS,
  type ScreenTask,
  ScreenTasks,
  type ShotRequest,
} from "../screenTasks";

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
  const tasks = new ScreenTasks({
    shoot: (request) => {
      requests.push(request);
      return shoot(request);
    },
    owner: () => ({ ownerId: "alice", sessionId: null }),
    save: (request) => {
      saves.push(request);
      return save(request);
    },
    onChange: (task) => seen.push(task),
  });
  return { tasks, seen, requests, saves, last: () => seen.at(-1) };
}

/** A solution the service vouches for with its source. */
const sourced = (frameCount: number, ...pieces: string[]) =>
  async function* (request: ShotRequest): AsyncGenerator<string, void> {
    yield* pieces;
    request.onSource({ frameCount, comment: request.comment, conversation: [] });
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
    expect(requests[0]).toMatchObject({ image: INPUT.image, style: "brief", task: "output", frameCount: 2 });
    expect(seen.map((task) => task.status)).toEqual(["loading", "streaming", "streaming", "done"]);
    expect(last()).toMatchObject({ text: "Prints 42", comment: "что выведет код?" });
  });

  it("fails a task that said nothing within a minute, and solves it again on retry", async () => {
    const silent = waiting(["late"]);
    const { tasks, requests, last } = setup(silent.shoot);
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(SCREEN_TASK_TIMEOUT_MS);
    expect(last()).toMatchObject({ status: "failed", text: "" });
    expect(requests[0].signal.aborted).toBe(true);
    tasks.retry();
    expect(requests).toHaveLength(2);
    expect(last()).toMatchObject({ status: "loading", episode: SCREEN_TASK_EPISODE_BASE + 2 });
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

  it("stops the task before when a new one starts, which then never reports again", async () => {
    const first = waiting(["old"]);
    let calls = 0;
    const { tasks, seen } = setup((request) =>
      ++calls === 1
        ? first.shoot(request)
        : (async function* () {
            yield "new";
          })(),
    );
    tasks.start(INPUT);
    tasks.start({ ...INPUT, comment: "реши" });
    first.release();
    await vi.advanceTimersByTimeAsync(0);
    const firstEpisode = SCREEN_TASK_EPISODE_BASE + 1;
    expect(seen.filter((task) => task.episode === firstEpisode).map((task) => task.status)).toEqual(["loading"]);
    expect(seen.at(-1)).toMatchObject({ status: "done", text: "new", task: "auto" });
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
    tasks.start(INPUT);
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toMatchObject({ status: "done", saveFailed: true });
    refuse = false;
    tasks.retrySave();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.map((save) => save.requestId)).toEqual([saves[0].requestId, saves[0].requestId]);
    expect(last()).toMatchObject({ saveFailed: false, revisions: [expect.objectContaining({ createdAt: "now" })] });
  });
});
