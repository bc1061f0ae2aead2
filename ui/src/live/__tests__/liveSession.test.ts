import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountApi, ServiceClient, TokenRefresher } from "../../service";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { CURRENT_SESSION_KEY, CURRENT_SESSION_LIFETIME_MS, readCurrentSession } from "../currentSession";
import { INITIAL_LIVE_STATE, LiveSession, type LiveState } from "../liveSession";
import type { FinalInfo } from "../utteranceTracker";
import { FakeSocket } from "./fakeSocket";

/** A three-part access key of this account; keys issued at different times differ but share the account. */
const keyOf = (sub: string, issued: number) => `h.${btoa(JSON.stringify({ sub, iat: issued })).replace(/=+$/, "")}.s`;
const KEY = keyOf("account-1", 1);
const REFRESHED_KEY = keyOf("account-1", 2);
const ACCOUNT = { id: "account-1", email: "a@example.org", created_at: "2025-03-01T00:00:00Z" };
const BASE_URL = "http://service.test";
const END_OF_SESSION = JSON.stringify({ type: "end", sessionEnded: true });
/** Two float samples, 1.0 and 2.0, as the capture sends them. */
const FRAME = [0, 0, 128, 63, 0, 0, 0, 64];

type ServiceRequest = { method: string; path: string; headers: Record<string, string>; body: unknown };
type Reply = { status: number; body: unknown };

function defaultReply({ method, path }: ServiceRequest, tokens: number): Reply {
  if (method === "POST" && path === "/api/sessions") return { status: 200, body: { id: "s-1" } };
  if (path.startsWith("/api/response?")) return { status: 200, body: { user_token: `token-${tokens}` } };
  if (path === "/api/auth/refresh") return { status: 200, body: { license_key: REFRESHED_KEY, account: ACCOUNT } };
  if (path.endsWith("/end")) return { status: 200, body: { ended: true } };
  return { status: 200, body: {} };
}

type SetupOptions = {
  key?: string | null;
  handlers?: Handlers;
  /** Answers the service gives instead of the usual ones; undefined falls through. */
  reply?: (request: ServiceRequest) => Reply | undefined;
};

function setup({ key = KEY, handlers = {}, reply = () => undefined }: SetupOptions = {}) {
  const storage = fakeSecureStorage(key, ACCOUNT);
  const { transport, port } = fakeNative({
    ...storage.handlers,
    meeting_begin: () => null,
    meeting_end: () => null,
    qa_trace: () => null,
    start_system_audio_capture: () => null,
    set_audio_streaming: () => null,
    "plugin:analytics|capture": () => null,
    "plugin:event|emit": () => null,
    ...handlers,
  });

  const requests: ServiceRequest[] = [];
  const fetcher = async (url: string, init: RequestInit = {}) => {
    const request: ServiceRequest = {
      method: init.method ?? "GET",
      path: url.slice(BASE_URL.length),
      headers: init.headers as Record<string, string>,
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
    };
    requests.push(request);
    const tokens = requests.filter(({ path }) => path.startsWith("/api/response?")).length;
    const { status, body } = reply(request) ?? defaultReply(request, tokens);
    return new Response(JSON.stringify(body), { status });
  };
  const client = new ServiceClient(fetcher, BASE_URL, "0.1.7");

  const sockets: FakeSocket[] = [];
  const settings = { paused: false };
  const callbacks = {
    onFinal: vi.fn<(text: string, info: FinalInfo) => void>(),
    onSessionInvalidated: vi.fn<() => void>(),
  };
  const session = new LiveSession({
    port,
    client,
    refresher: new TokenRefresher(port, accountApi(client).refresh),
    translate: (key) => `text of ${key}`,
    source: () => "system",
    mode: () => "general",
    paused: () => settings.paused,
    callbacks: () => callbacks,
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
  });

  const frame = (bytes = FRAME) => transport.emit("audio-frame", btoa(String.fromCharCode(...bytes)));
  const socket = () => sockets.at(-1)!;
  const state = (): LiveState => session.getState();
  const requested = (method: string, path: string | RegExp) =>
    requests.filter((request) => request.method === method && request.path.match(path));

  /** Starts the call, sends the first frame and brings the stream it opens to ready. */
  async function listening() {
    await session.start();
    frame();
    await flush();
    socket().open();
    socket().message({ ready: true });
    await flush();
  }

  return {
    storage,
    transport,
    session,
    requests,
    requested,
    sockets,
    socket,
    settings,
    callbacks,
    frame,
    state,
    listening,
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("starting a call", () => {
  it.each<[string, SetupOptions, string]>([
    ["no key is stored", { key: null }, "text of account.signIn.required"],
    [
      "an update is being installed",
      { handlers: { meeting_begin: () => Promise.reject("update_applying") } },
      "text of common.updater.applyingBlocksMeeting",
    ],
  ])("refuses to listen when %s", async (_, options, message) => {
    const { session, transport, requests, sockets, frame, state } = setup(options);
    await session.start();
    frame();
    await flush();
    expect(state()).toMatchObject({ error: message, listening: false, awaitingAudio: false });
    expect(transport.argsOf("start_system_audio_capture")).toEqual([]);
    expect(requests).toEqual([]);
    expect(sockets).toEqual([]);
  });

  it("connects on the first frame: one service session, a token for the interviewer, the stream", async () => {
    const { session, requests, sockets, socket, frame, state } = setup();
    await session.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(requests).toEqual([]);
    expect(sockets).toEqual([]);
    expect(state().awaitingAudio).toBe(true);

    frame();
    await flush();
    expect(requests.map(({ method, path }) => `${method} ${path}`)).toEqual([
      "POST /api/sessions",
      "GET /api/response?sessionId=s-1&channel=interviewer",
    ]);
    expect(requests[0].body).toEqual({ mode: "general" });
    expect(requests[0].headers.Authorization).toBe(`Bearer ${KEY}`);
    expect(requests[1].headers).toMatchObject({ instance: "desktop", Authorization: `Bearer ${KEY}` });
    expect(sockets.map(({ url }) => url)).toEqual([
      "ws://service.test/api/transcribe/stream?channel=interviewer&token=token-1&sessionId=s-1&earlyFinal=1",
    ]);

    // The frame that set it off waited for the socket.
    socket().open();
    expect(socket().frames()).toEqual([new Uint8Array(FRAME)]);
  });

  it("binds the call to its session once ready, records it for the other windows and passes finals on", async () => {
    const { socket, callbacks, state, listening } = setup();
    await listening();
    expect(state()).toMatchObject({ listening: true, binding: { sessionId: "s-1", key: KEY } });
    expect(JSON.parse(localStorage.getItem(CURRENT_SESSION_KEY)!)).toEqual({
      id: "s-1",
      expiresAt: Date.now() + CURRENT_SESSION_LIFETIME_MS,
    });

    socket().message({ text: "What is a closure?", isFinal: true, utteranceId: "u1", decodeMs: 120 });
    expect(callbacks.onFinal).toHaveBeenCalledWith(
      "What is a closure?",
      expect.objectContaining({ source: "server", decodeMs: 120 }),
    );
  });

  it("goes on with the refreshed key when the service refuses the stored one", async () => {
    let refused = false;
    const { storage, requested, state, listening } = setup({
      reply: ({ path, headers }) => {
        if (path !== "/api/sessions" || refused || headers.Authorization !== `Bearer ${KEY}`) return undefined;
        refused = true;
        return { status: 401, body: { error: "unauthorized" } };
      },
    });
    await listening();
    expect(requested("POST", "/api/sessions").map(({ headers }) => headers.Authorization)).toEqual([
      `Bearer ${KEY}`,
      `Bearer ${REFRESHED_KEY}`,
    ]);
    expect(storage.state.key).toBe(REFRESHED_KEY);
    expect(requested("GET", /^\/api\/response/).map(({ headers }) => headers.Authorization)).toEqual([
      `Bearer ${REFRESHED_KEY}`,
    ]);
    expect(state().binding).toEqual({ sessionId: "s-1", key: REFRESHED_KEY });
  });

  it("ignores a second start and leaves no meeting open when a stop overtakes the start", async () => {
    const { session, transport, state } = setup();
    const starting = session.start();
    void session.start();
    await session.stop();
    await starting;
    await flush();
    expect(transport.argsOf("meeting_begin")).toHaveLength(1);
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([]);
    expect(state()).toEqual(INITIAL_LIVE_STATE);
  });
});

describe("a dropped stream", () => {
  it("reconnects within the same service session, and the new connection's utterances have keys of their own", async () => {
    const { requested, sockets, socket, callbacks, state, listening } = setup();
    await listening();
    socket().message({ text: "First question", isFinal: true, utteranceId: "u1" });

    socket().drop();
    expect(state().reconnecting).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(sockets).toHaveLength(2);
    expect(socket().url).toContain("token=token-2&sessionId=s-1");
    socket().open();
    socket().message({ ready: true });
    // The service numbers utterances afresh on every connection.
    socket().message({ text: "Second question", isFinal: true, utteranceId: "u1" });

    expect(requested("POST", "/api/sessions")).toHaveLength(1);
    expect(state()).toMatchObject({ listening: true, reconnecting: false });
    const keys = callbacks.onFinal.mock.calls.map(([, info]) => info.key);
    expect(callbacks.onFinal.mock.calls.map(([text]) => text)).toEqual(["First question", "Second question"]);
    expect(keys[0]).not.toBe(keys[1]);
    expect(keys.every((key) => key.endsWith("#u1"))).toBe(true);
  });
});

describe("the microphone channel", () => {
  const microphone: Handlers = {
    get_input_devices: () => [],
    start_microphone_capture: () => null,
    stop_microphone_capture: () => null,
  };
  const channelOf = (socket: FakeSocket) => new URL(socket.url).searchParams.get("channel");

  it("runs inside every ready interviewer stream of the call, and not again once the mode changed", async () => {
    localStorage.setItem("quillora.candidate_context.enabled", "true");
    const { session, sockets, listening } = setup({ handlers: microphone });
    await listening();
    await vi.advanceTimersByTimeAsync(0);
    const interviewer = sockets[0];
    const candidate = sockets.find((socket) => channelOf(socket) === "candidate")!;
    expect(candidate.url).toContain("sessionId=s-1");

    interviewer.drop();
    expect(candidate.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    const reconnected = sockets.filter((socket) => channelOf(socket) === "interviewer").at(-1)!;
    reconnected.open();
    reconnected.message({ ready: true });
    await vi.advanceTimersByTimeAsync(0);
    const candidates = () => sockets.filter((socket) => channelOf(socket) === "candidate");
    expect(candidates()).toHaveLength(2);
    expect(candidates()[1].closed).toBe(false);

    session.modeChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(candidates()[1].closed).toBe(true);
    expect(session.getState().candidateStatus).toBe("unsupported");
    reconnected.drop();
    await vi.advanceTimersByTimeAsync(300);
    const last = sockets.at(-1)!;
    last.open();
    last.message({ ready: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(candidates()).toHaveLength(2);
  });
});

describe("pausing", () => {
  it("sends silence of the same length while paused, and the capture again after", async () => {
    const { session, socket, settings, frame, listening } = setup();
    await listening();
    settings.paused = true;
    session.pauseChanged();
    frame([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(socket().frames().at(-1)).toEqual(new Uint8Array(12));

    settings.paused = false;
    session.pauseChanged();
    frame();
    expect(socket().frames().at(-1)).toEqual(new Uint8Array(FRAME));
  });
});

describe("the account changing during a call", () => {
  it("ends the call when another account signed in", async () => {
    const { storage, session, transport, socket, callbacks, state, listening } = setup();
    await listening();
    storage.state.key = keyOf("account-2", 1);
    await session.licenseChanged();
    expect(state()).toMatchObject({ error: "text of account.signIn.required", listening: false, binding: null });
    expect(callbacks.onSessionInvalidated).toHaveBeenCalledTimes(1);
    expect(socket().readyState).toBe(3);
    expect(readCurrentSession()).toBeNull();
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
  });

  it("goes on with a refreshed key of the same account, which the next connection uses", async () => {
    const { storage, session, requested, socket, callbacks, state, listening } = setup();
    await listening();
    storage.state.key = REFRESHED_KEY;
    await session.licenseChanged();
    expect(state()).toMatchObject({ listening: true, error: null });
    expect(callbacks.onSessionInvalidated).not.toHaveBeenCalled();

    socket().drop();
    await vi.advanceTimersByTimeAsync(300);
    expect(requested("GET", /^\/api\/response/).at(-1)?.headers.Authorization).toBe(`Bearer ${REFRESHED_KEY}`);
  });
});

describe("failures", () => {
  it("shows a passing error of the service until the stream transcribes again", async () => {
    const { socket, state, listening } = setup();
    await listening();
    socket().message({ error: "transcription_failed" });
    await flush();
    expect(state()).toMatchObject({ listening: true, error: "transcription_failed" });

    socket().message({ text: "What is a", isFinal: false, utteranceId: "u2" });
    await flush();
    expect(state()).toMatchObject({ listening: true, error: null });
  });

  it.each([
    ["before any frame", false, { noAudioFrames: true, streamFailed: false }],
    ["after frames", true, { noAudioFrames: false, streamFailed: true }],
  ])("a capture error %s stops the call and keeps the reason on display", async (_, framesFirst, flags) => {
    const { session, transport, requested, sockets, frame, state, listening } = setup();
    if (framesFirst) await listening();
    else await session.start();
    transport.emit("system-audio-capture-error", { reason: "tcc", message: "Audio capture permission denied" });
    await flush();

    expect(state()).toMatchObject({
      ...flags,
      captureErrorReason: "tcc",
      error: "Audio capture permission denied",
      listening: false,
    });
    expect(transport.argsOf("set_audio_streaming").at(-1)).toEqual({ enabled: false });
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
    expect(transport.argsOf("plugin:analytics|capture")).toEqual([
      { event: "live_session_failed", properties: { stage: "capture", code: "tcc" } },
    ]);
    // Only a call with a service session has somewhere to report to.
    expect(requested("POST", "/api/sessions/s-1/observations").map(({ body }) => body)).toEqual(
      framesFirst ? [expect.objectContaining({ kind: "error", stage: "capture", code: "tcc" })] : [],
    );
    frame();
    await flush();
    expect(sockets).toHaveLength(framesFirst ? 1 : 0);
  });

  it.each<[string, (socket: FakeSocket) => void, Partial<LiveState>]>([
    [
      "stt_unavailable",
      (socket) => socket.message({ error: "stt_unavailable" }),
      { failureReason: "stt_unavailable", error: "stt_unavailable" },
    ],
    [
      "update_required",
      (socket) => socket.message({ error: "Client too old", code: "client_update_required", minVersion: "0.2.0" }),
      { failureReason: "update_required", error: "Client too old" },
    ],
    [
      "no_audio",
      (socket) => {
        socket.message({ error: "no_audio" });
        socket.drop();
      },
      { failureReason: "no_audio", stalled: true, error: null },
    ],
  ])("a stream failure %s is shown and reported as an observation", async (code, fail, shown) => {
    const { requested, sockets, socket, state, listening } = setup();
    await listening();
    fail(socket());
    await flush();

    expect(state()).toMatchObject({ ...shown, listening: false, reconnecting: false });
    const observations = requested("POST", "/api/sessions/s-1/observations");
    expect(observations.map(({ body }) => body)).toEqual([
      { kind: "error", stage: "stream", code, event_id: expect.any(String) },
    ]);
    expect(observations[0].headers.Authorization).toBe(`Bearer ${KEY}`);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sockets).toHaveLength(1);
  });

  it("gives up after a minute of failing connections", async () => {
    const { requested, sockets, socket, state, listening } = setup();
    await listening();
    for (let attempt = 0; attempt < 20 && state().failureReason === null; attempt++) {
      const count = sockets.length;
      socket().drop();
      await vi.advanceTimersByTimeAsync(5000);
      if (state().failureReason === null) expect(sockets).toHaveLength(count + 1);
    }
    expect(state()).toMatchObject({ failureReason: "gave_up", streamFailed: true, reconnecting: false });
    expect(requested("POST", "/api/sessions/s-1/observations").map(({ body }) => body)).toEqual([
      expect.objectContaining({ stage: "stream", code: "gave_up" }),
    ]);
  });
});

describe("stopping", () => {
  it("tells the service the call ended, forgets the session and ends the meeting", async () => {
    const { session, transport, socket, frame, state, listening } = setup();
    await listening();
    await session.stop();

    expect(socket().sent.at(-1)).toBe(END_OF_SESSION);
    expect(socket().readyState).toBe(3);
    expect(localStorage.getItem(CURRENT_SESSION_KEY)).toBeNull();
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
    expect(transport.argsOf("set_audio_streaming").at(-1)).toEqual({ enabled: false });
    expect(state()).toEqual(INITIAL_LIVE_STATE);

    const sent = socket().sent.length;
    frame();
    expect(socket().sent).toHaveLength(sent);
  });

  it("prepares the end of the service session before stopping, and the task ends it later", async () => {
    const { session, requested, listening } = setup();
    await session.start();
    expect(session.prepareSessionEnd()).toBeNull();
    await session.stop();

    await listening();
    const end = session.prepareSessionEnd();
    await session.stop();
    expect(requested("POST", "/api/sessions/s-1/end")).toEqual([]);
    await end!();
    const ends = requested("POST", "/api/sessions/s-1/end");
    expect(ends).toHaveLength(1);
    expect(ends[0].headers.Authorization).toBe(`Bearer ${KEY}`);
  });
});
