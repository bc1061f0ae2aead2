import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ServiceClient } from "../../service";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { CandidateChannel, type CandidateReply } from "../candidateChannel";
import { CANDIDATE_ENABLED_KEY, CANDIDATE_STATUS_KEY, type CandidateStatus } from "../candidateStatus";
import { NativeChannel, STREAM_COMMANDS } from "./nativeChannel";

type Reply = { status: number; body: unknown } | "network" | "hang";

const KEY = "key-1";
const SAVED: Reply = { status: 200, body: { saved: true, serverOccurredAt: "2025-03-01T10:00:05.000Z" } };

function setup({ handlers = {}, replies = [] as Reply[] }: { handlers?: Handlers; replies?: Reply[] } = {}) {
  const { transport, port } = fakeNative({
    ...STREAM_COMMANDS,
    start_microphone_capture: () => null,
    stop_microphone_capture: () => null,
    qa_trace: () => null,
    ...handlers,
  });
  const requests: { url: string; init?: RequestInit }[] = [];
  const fetcher = (url: string, init?: RequestInit) => {
    requests.push({ url, init });
    if (url.includes("/api/response")) {
      return Promise.resolve(new Response(JSON.stringify({ user_token: `token-${requests.length}` })));
    }
    const reply = replies.shift() ?? SAVED;
    if (reply === "network") return Promise.reject(new TypeError("Load failed"));
    if (reply === "hang") return new Promise<Response>(() => {});
    return Promise.resolve(new Response(JSON.stringify(reply.body), { status: reply.status }));
  };
  const native = new NativeChannel(transport, "candidate");
  const statuses: CandidateStatus[] = [];
  const replied: CandidateReply[] = [];
  const state = { paused: false };
  const channel = new CandidateChannel({
    port,
    client: new ServiceClient(fetcher, "http://service.test", "0.1.7"),
    getKey: async () => KEY,
    sessionId: "s-1",
    lang: "en",
    isPaused: () => state.paused,
    onStatus: (status) => statuses.push(status),
    onCandidateReply: (reply) => replied.push(reply),
  });
  const posts = () => requests.filter(({ url }) => url.endsWith("/context"));

  /** Starts the channel and brings its stream to ready. */
  async function open() {
    channel.start();
    await flush();
    native.state("connecting");
    await native.connect(1);
  }

  const final = (text: string, extra: object = {}) =>
    native.message(1, { text, isFinal: true, utteranceId: "u1", occurredAt: "2025-03-01T10:00:01.000Z", ...extra });

  return {
    transport,
    native,
    channel,
    requests,
    posts,
    statuses,
    replied,
    state,
    open,
    final,
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.setItem(CANDIDATE_ENABLED_KEY, "true");
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("starting the candidate channel", () => {
  it("connects on the candidate channel of the session, then opens the microphone", async () => {
    const { transport, native, channel, requests, statuses, open } = setup();
    channel.start();
    await flush();
    expect(native.runs()).toEqual(["start mic waitForAudio=false"]);
    native.requestConnection(1);
    await flush();
    expect(requests[0].url).toBe("http://service.test/api/response?sessionId=s-1&channel=candidate");
    expect(requests[0].init?.headers).toMatchObject({ instance: "desktop", Authorization: `Bearer ${KEY}` });
    const url = native.url();
    expect(url.pathname).toBe("/api/transcribe/stream");
    expect(Object.fromEntries(url.searchParams)).toEqual({
      channel: "candidate",
      token: "token-1",
      lang: "en",
      sessionId: "s-1",
    });
    expect(transport.argsOf("start_microphone_capture")).toEqual([]);

    await open();
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: null, frames: false }]);
    expect(statuses).toEqual(["connecting", "active"]);
    expect(JSON.parse(localStorage.getItem(CANDIDATE_STATUS_KEY)!)).toMatchObject({ status: "active" });
  });

  it("stays off while the setting is disabled", async () => {
    localStorage.setItem(CANDIDATE_ENABLED_KEY, "false");
    const { native, channel, statuses } = setup();
    channel.start();
    await flush();
    expect(statuses).toEqual(["off"]);
    expect(native.runs()).toEqual([]);
  });

  it("starts paused when the call is paused", async () => {
    const { statuses, state, open } = setup();
    state.paused = true;
    await open();
    expect(statuses).toEqual(["connecting", "paused"]);
  });

  it.each([
    ["denied", "Failed to access the microphone: Access denied"],
    ["failed", "Failed to start the microphone: Device busy"],
  ])("ends %s when the microphone refuses", async (status, message) => {
    const { native, statuses, open } = setup({
      handlers: { start_microphone_capture: () => Promise.reject(message) },
    });
    await open();
    expect(statuses.at(-1)).toBe(status);
    expect(native.runs()).toEqual(["start mic waitForAudio=false", "stop sendEnd=false"]);
  });

  it("reconnects without reopening the microphone", async () => {
    const { transport, native, statuses, open } = setup();
    await open();
    native.state("reconnecting");
    expect(statuses.at(-1)).toBe("reconnecting");
    await native.connect(2);
    expect(native.url().searchParams.get("token")).toBe("token-2");
    expect(statuses.slice(-2)).toEqual(["reconnecting", "active"]);
    expect(transport.argsOf("start_microphone_capture")).toHaveLength(1);
  });
});

describe("a stream that fails for good", () => {
  it.each([
    ["microphone_silent", "microphone_silent"],
    ["stt_unavailable", "stream_failed"],
    ["gave_up", "stream_failed"],
  ])("%s ends the channel as failed (%s)", async (reason, traced) => {
    const { transport, native, statuses, open } = setup();
    await open();
    native.state("failed");
    native.fail(reason);
    await flush();
    expect(statuses.at(-1)).toBe("failed");
    expect(transport.argsOf("stop_microphone_capture")).toHaveLength(1);
    expect(native.runs().at(-1)).toBe("stop sendEnd=false");
    expect(transport.argsOf("qa_trace")).toContainEqual({
      event: "candidate_failed",
      payload: expect.objectContaining({ reason: traced }),
    });
  });
});

describe("posting the user's replies", () => {
  it("posts a final after 250 ms and passes the saved reply on", async () => {
    const { posts, replied, open, final } = setup();
    await open();
    final("I led the migration to the new billing system");
    await vi.advanceTimersByTimeAsync(249);
    expect(posts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(posts().map(({ url, init }) => [url, init?.method, JSON.parse(String(init?.body))])).toEqual([
      [
        "http://service.test/api/sessions/s-1/context",
        "POST",
        {
          role: "candidate",
          source: "microphone",
          text: "I led the migration to the new billing system",
          utteranceId: "u1",
          occurredAt: "2025-03-01T10:00:01.000Z",
        },
      ],
    ]);
    expect(replied).toEqual([
      {
        text: "I led the migration to the new billing system",
        utteranceId: "u1",
        occurredAt: "2025-03-01T10:00:01.000Z",
        serverOccurredAt: "2025-03-01T10:00:05.000Z",
      },
    ]);
  });

  it.each<{ after: string; replies: Reply[]; count: number; status: CandidateStatus; passed: number }>([
    {
      after: "a 5xx, then success",
      replies: [{ status: 503, body: {} }, SAVED],
      count: 2,
      status: "active",
      passed: 1,
    },
    { after: "a network failure, then success", replies: ["network", SAVED], count: 2, status: "active", passed: 1 },
    {
      after: "two 5xx",
      replies: [
        { status: 502, body: {} },
        { status: 500, body: {} },
      ],
      count: 2,
      status: "failed",
      passed: 0,
    },
    { after: "a 4xx", replies: [{ status: 400, body: { error: "bad" } }], count: 1, status: "failed", passed: 0 },
    { after: "saved false", replies: [{ status: 200, body: { saved: false } }], count: 1, status: "failed", passed: 0 },
  ])("after $after: $count post(s), status $status", async ({ replies, count, status, passed }) => {
    const { posts, replied, statuses, open, final } = setup({ replies });
    await open();
    final("We shipped it in three weeks");
    await vi.advanceTimersByTimeAsync(250);
    expect(posts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(199);
    expect(posts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(posts()).toHaveLength(count);
    expect(statuses.at(-1)).toBe(status);
    expect(replied).toHaveLength(passed);
  });

  it("gives each post 5 s", async () => {
    const { posts, statuses, open, final } = setup({ replies: ["hang", "hang"] });
    await open();
    final("We shipped it in three weeks");
    await vi.advanceTimersByTimeAsync(250 + 5000 + 200);
    expect(posts()).toHaveLength(2);
    expect(statuses.at(-1)).toBe("active");
    await vi.advanceTimersByTimeAsync(5000);
    expect(statuses.at(-1)).toBe("failed");
  });

  it.each([
    ["an early final", { early: true }],
    ["a dropped final", { dropped: true }],
    ["a low-confidence final", { lowConfidence: true }],
    ["an empty final", { text: "  " }],
  ])("skips %s", async (_, extra) => {
    const { posts, open, final } = setup();
    await open();
    final("We shipped it in three weeks", extra);
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toEqual([]);
  });

  it("posts a final seen twice once", async () => {
    const { posts, open, final } = setup();
    await open();
    final("We shipped it in three weeks");
    final("We shipped it in three weeks");
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toHaveLength(1);
  });

  it("skips what the interviewer just said, even when it arrives during the 250 ms", async () => {
    const { channel, posts, open, final } = setup();
    await open();
    final("Tell me about your last project");
    await vi.advanceTimersByTimeAsync(100);
    channel.noteInterviewerText("Tell me about your last project.");
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toEqual([]);
  });

  it("skips a leak the two channels heard alike on the way and differently at its end", async () => {
    const { native, channel, posts, open, final } = setup();
    await open();
    for (const text of ["What is", "What is a cache", "What is a cache lep"])
      channel.noteInterviewerText(text, "call-u1");
    native.message(1, { text: "What is a cache", isFinal: false, utteranceId: "u1" });
    final("What is a hash map");
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toEqual([]);
  });

  it("drops a reply still waiting when a pause begins, even if the call resumes in time", async () => {
    const { posts, state, open, final } = setup();
    const startedAt = Date.now();
    await open();
    // Just before a check: it sees the pause, the reply still waits for its 250 ms.
    await vi.advanceTimersByTimeAsync(900 - (Date.now() - startedAt));
    final("We shipped it in three weeks");
    state.paused = true;
    await vi.advanceTimersByTimeAsync(150);
    state.paused = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toEqual([]);
  });

  it("does not post an utterance that was in progress when a pause began", async () => {
    const { native, posts, state, statuses, open, final } = setup();
    await open();
    native.message(1, { text: "We shipped", isFinal: false, utteranceId: "u1" });
    state.paused = true;
    await vi.advanceTimersByTimeAsync(500);
    expect(statuses.at(-1)).toBe("paused");
    state.paused = false;
    await vi.advanceTimersByTimeAsync(500);
    expect(statuses.at(-1)).toBe("active");
    final("We shipped it in three weeks");
    final("And then we scaled it up", { utteranceId: "u2" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts().map(({ init }) => JSON.parse(String(init?.body)).utteranceId)).toEqual(["u2"]);
  });
});

describe("waiting for the user's reply", () => {
  it("resolves at once when nothing is spoken or posted", async () => {
    const { channel, open } = setup();
    await open();
    const waited = vi.fn();
    void channel.waitForCandidateContext().then(waited);
    await flush();
    expect(waited).toHaveBeenCalled();
  });

  it("waits for an utterance in progress until its reply is posted", async () => {
    const { native, channel, open, final } = setup();
    await open();
    native.message(1, { text: "We shipped", isFinal: false, utteranceId: "u1" });
    const waited = vi.fn();
    void channel.waitForCandidateContext().then(waited);
    await vi.advanceTimersByTimeAsync(300);
    final("We shipped it in three weeks");
    await vi.advanceTimersByTimeAsync(249);
    expect(waited).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toHaveBeenCalled();
  });

  it("gives up after 1.5 s", async () => {
    const { native, channel, open } = setup();
    await open();
    native.message(1, { text: "We shipped", isFinal: false, utteranceId: "u1" });
    const waited = vi.fn();
    void channel.waitForCandidateContext().then(waited);
    await vi.advanceTimersByTimeAsync(1499);
    expect(waited).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toHaveBeenCalled();
  });
});

describe("ending the channel", () => {
  it.each<{ cause: string; end: (channel: CandidateChannel) => void; status: CandidateStatus }>([
    { cause: "a change of mode", end: (channel) => void channel.modeChanged(), status: "unsupported" },
    {
      cause: "the setting switched off",
      end: () => localStorage.setItem(CANDIDATE_ENABLED_KEY, "false"),
      status: "off",
    },
    { cause: "a stop of the call", end: (channel) => void channel.stop(), status: "idle" },
  ])("$cause ends it as $status", async ({ end, status }) => {
    const { transport, native, channel, posts, statuses, open, final } = setup();
    await open();
    end(channel);
    await vi.advanceTimersByTimeAsync(500);
    expect(statuses.at(-1)).toBe(status);
    expect(native.runs()).toEqual(["start mic waitForAudio=false", "stop sendEnd=false"]);
    expect(transport.argsOf("stop_microphone_capture")).toHaveLength(1);
    final("We shipped it in three weeks");
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toEqual([]);
  });

  it("drops a reply of the ended run", async () => {
    const { channel, posts, replied, open, final } = setup({ replies: ["hang"] });
    await open();
    final("We shipped it in three weeks");
    await vi.advanceTimersByTimeAsync(100);
    await channel.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(posts()).toEqual([]);
    expect(replied).toEqual([]);
  });
});
