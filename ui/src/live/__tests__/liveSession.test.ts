import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountApi, ServiceClient, TokenRefresher } from "../../service";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { CURRENT_SESSION_KEY, CURRENT_SESSION_LIFETIME_MS, readCurrentSession } from "../currentSession";
import { INITIAL_LIVE_STATE, LiveSession, type LiveSource, type LiveState } from "../liveSession";
import type { FinalInfo } from "../utteranceTracker";
import { NativeChannel, STREAM_COMMANDS } from "./nativeChannel";

/** A three-part access key of this account; keys issued at different times differ but share the account. */
const keyOf = (sub: string, issued: number) => `h.${btoa(JSON.stringify({ sub, iat: issued })).replace(/=+$/, "")}.s`;
const KEY = keyOf("account-1", 1);
const REFRESHED_KEY = keyOf("account-1", 2);
const ACCOUNT = { id: "account-1", email: "a@example.org", created_at: "2025-03-01T00:00:00Z" };
const BASE_URL = "http://service.test";
const INTERVIEWER_URL =
  "ws://service.test/api/transcribe/stream?channel=interviewer&token=token-1&sessionId=s-1&earlyFinal=1";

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
  source?: LiveSource;
  handlers?: Handlers;
  /** Answers the service gives instead of the usual ones; undefined falls through. */
  reply?: (request: ServiceRequest) => Reply | undefined;
};

function setup({ key = KEY, source = "system", handlers = {}, reply = () => undefined }: SetupOptions = {}) {
  const storage = fakeSecureStorage(key, ACCOUNT);
  const { transport, port } = fakeNative({
    ...storage.handlers,
    ...STREAM_COMMANDS,
    meeting_begin: () => null,
    meeting_end: () => null,
    qa_trace: () => null,
    start_system_audio_capture: () => null,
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

  const interviewer = new NativeChannel(transport, "interviewer");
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
    source: () => source,
    mode: () => "general",
    paused: () => settings.paused,
    callbacks: () => callbacks,
  });

  const state = (): LiveState => session.getState();
  const requested = (method: string, path: string | RegExp) =>
    requests.filter((request) => request.method === method && request.path.match(path));

  /** Starts the call; the first frame sets its stream connecting, and the connection gets ready. */
  async function listening() {
    await session.start();
    interviewer.state("connecting");
    await interviewer.connect(1);
  }

  return {
    storage,
    transport,
    interviewer,
    session,
    requests,
    requested,
    settings,
    callbacks,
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
    const { session, transport, interviewer, requests, state } = setup(options);
    await session.start();
    await flush();
    expect(state()).toMatchObject({ error: message, listening: false, awaitingAudio: false });
    expect(transport.argsOf("start_system_audio_capture")).toEqual([]);
    expect(interviewer.runs()).toEqual([]);
    expect(requests).toEqual([]);
  });

  it("has the stream wait for the capture's first frame, and connects only when the native side asks", async () => {
    const { session, transport, interviewer, requests, state } = setup();
    await session.start();
    const steps = transport.calls
      .map(({ cmd }) => cmd)
      .filter((cmd) => cmd.startsWith("transcription") || cmd.startsWith("start"));
    expect(steps).toEqual(["transcription_set_paused", "transcription_stream_start", "start_system_audio_capture"]);
    expect(interviewer.runs()).toEqual(["start system waitForAudio=true"]);
    expect(transport.argsOf("transcription_set_paused")).toEqual([{ paused: false }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(requests).toEqual([]);
    expect(state()).toMatchObject({ awaitingAudio: true, connecting: false });

    interviewer.state("connecting");
    expect(state()).toMatchObject({ awaitingAudio: false, connecting: true });
    interviewer.requestConnection(1);
    await flush();
    expect(requests.map(({ method, path }) => `${method} ${path}`)).toEqual([
      "POST /api/sessions",
      "GET /api/response?sessionId=s-1&channel=interviewer",
    ]);
    expect(requests[0].body).toEqual({ mode: "general" });
    expect(requests[0].headers.Authorization).toBe(`Bearer ${KEY}`);
    expect(requests[1].headers).toMatchObject({ instance: "desktop", Authorization: `Bearer ${KEY}` });
    expect(interviewer.answers()).toEqual([{ connection: 1, url: INTERVIEWER_URL }]);
  });

  it("streams the microphone, captured without frames for the page, when it is the source", async () => {
    const { session, transport, interviewer } = setup({
      source: "mic",
      handlers: { start_microphone_capture: () => null, stop_microphone_capture: () => null },
    });
    await session.start();
    expect(interviewer.runs()).toEqual(["start mic waitForAudio=true"]);
    expect(transport.argsOf("start_microphone_capture")).toEqual([{ deviceId: null, frames: false }]);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([]);
    await session.stop();
    expect(transport.argsOf("stop_microphone_capture")).toHaveLength(1);
  });

  it("binds the call to its session once ready, records it for the other windows and passes finals on", async () => {
    const { interviewer, callbacks, state, listening } = setup();
    await listening();
    expect(state()).toMatchObject({ listening: true, binding: { sessionId: "s-1", key: KEY } });
    expect(JSON.parse(localStorage.getItem(CURRENT_SESSION_KEY)!)).toEqual({
      id: "s-1",
      expiresAt: Date.now() + CURRENT_SESSION_LIFETIME_MS,
    });

    interviewer.message(1, { text: "What is a closure?", isFinal: true, utteranceId: "u1", decodeMs: 120 });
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

  it("refuses a connection for good when the service requires an update", async () => {
    const { interviewer, session } = setup({
      reply: ({ path }) =>
        path === "/api/sessions"
          ? { status: 426, body: { error: "Client too old", code: "client_update_required" } }
          : undefined,
    });
    await session.start();
    interviewer.requestConnection(1);
    await flush();
    expect(interviewer.answers()).toEqual([{ connection: 1, refused: "Client too old", updateRequired: true }]);
  });

  it("ignores a second start and leaves no meeting open when a stop overtakes the start", async () => {
    const { session, transport, interviewer, state } = setup();
    const starting = session.start();
    void session.start();
    await session.stop();
    await starting;
    await flush();
    expect(transport.argsOf("meeting_begin")).toHaveLength(1);
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
    expect(transport.argsOf("start_system_audio_capture")).toEqual([]);
    expect(interviewer.runs()).toEqual([]);
    expect(state()).toEqual(INITIAL_LIVE_STATE);
  });
});

describe("the stream on the panel", () => {
  it.each<[string, Partial<LiveState>]>([
    ["connecting", { connecting: true, listening: false, reconnecting: false, awaitingAudio: false }],
    ["open", { listening: true, connecting: false, reconnecting: false, awaitingAudio: false }],
    ["reconnecting", { reconnecting: true, listening: false, connecting: false, awaitingAudio: false }],
    ["waiting_audio", { awaitingAudio: true, listening: false, connecting: false, reconnecting: false }],
  ])("shows the state %s", async (streamState, flags) => {
    const { interviewer, state, listening } = setup();
    await listening();
    interviewer.state(streamState);
    expect(state()).toMatchObject(flags);
  });

  it("reconnects within the same service session, and the new connection's utterances have keys of their own", async () => {
    const { interviewer, requested, callbacks, state, listening } = setup();
    await listening();
    interviewer.message(1, { text: "First question", isFinal: true, utteranceId: "u1" });

    interviewer.state("reconnecting");
    await interviewer.connect(2);
    expect(interviewer.answers().at(-1)).toEqual({
      connection: 2,
      url: expect.stringContaining("token=token-2&sessionId=s-1"),
    });
    // The service numbers utterances afresh on every connection.
    interviewer.message(2, { text: "Second question", isFinal: true, utteranceId: "u1" });

    expect(requested("POST", "/api/sessions")).toHaveLength(1);
    expect(state()).toMatchObject({ listening: true, reconnecting: false });
    const keys = callbacks.onFinal.mock.calls.map(([, info]) => info.key);
    expect(callbacks.onFinal.mock.calls.map(([text]) => text)).toEqual(["First question", "Second question"]);
    expect(keys[0]).not.toBe(keys[1]);
    expect(keys.every((key) => key.endsWith("#u1"))).toBe(true);
  });

  it("tells of audio lost while connecting for 3 s", async () => {
    const { interviewer, state, listening } = setup();
    await listening();
    interviewer.emit({ kind: "gap" });
    expect(state().audioGap).toBe(true);
    await vi.advanceTimersByTimeAsync(2999);
    expect(state().audioGap).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(state().audioGap).toBe(false);
  });

  it("shows the call quiet while the native side finds it so", async () => {
    const { interviewer, state, listening } = setup();
    await listening();
    interviewer.emit({ kind: "quiet", quiet: true });
    expect(state().quiet).toBe(true);
    interviewer.emit({ kind: "quiet", quiet: false });
    expect(state().quiet).toBe(false);
  });
});

describe("the microphone channel", () => {
  const microphone: Handlers = {
    get_input_devices: () => [],
    start_microphone_capture: () => null,
    stop_microphone_capture: () => null,
  };

  it("runs inside every ready interviewer stream of the call, and not again once the mode changed", async () => {
    localStorage.setItem("quillora.candidate_context.enabled", "true");
    const { transport, interviewer, session, state, listening } = setup({ handlers: microphone });
    const candidate = new NativeChannel(transport, "candidate");
    await listening();
    expect(candidate.runs()).toEqual(["start mic waitForAudio=false"]);
    candidate.requestConnection(1);
    await flush();
    expect(candidate.url().searchParams.get("sessionId")).toBe("s-1");

    interviewer.state("reconnecting");
    await flush();
    expect(candidate.runs()).toEqual(["start mic waitForAudio=false", "stop sendEnd=false"]);
    await interviewer.connect(2);
    expect(candidate.runs()).toHaveLength(3);

    session.modeChanged();
    await flush();
    expect(candidate.runs()).toHaveLength(4);
    expect(state().candidateStatus).toBe("unsupported");
    interviewer.state("reconnecting");
    await interviewer.connect(3);
    expect(candidate.runs()).toHaveLength(4);
  });
});

describe("pausing", () => {
  it("tells the native side the pause at the start of a call and on every change during it", async () => {
    const { session, transport, settings, listening } = setup();
    session.pauseChanged();
    settings.paused = true;
    await listening();
    settings.paused = false;
    session.pauseChanged();
    expect(transport.argsOf("transcription_set_paused")).toEqual([{ paused: true }, { paused: false }]);
  });
});

describe("the account changing during a call", () => {
  it("ends the call when another account signed in", async () => {
    const { storage, session, transport, interviewer, callbacks, state, listening } = setup();
    await listening();
    storage.state.key = keyOf("account-2", 1);
    await session.licenseChanged();
    expect(state()).toMatchObject({ error: "text of account.signIn.required", listening: false, binding: null });
    expect(callbacks.onSessionInvalidated).toHaveBeenCalledTimes(1);
    expect(interviewer.runs().at(-1)).toBe("stop sendEnd=true");
    expect(readCurrentSession()).toBeNull();
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
  });

  it("ends the call when the next connection finds another account", async () => {
    const { storage, interviewer, requested, callbacks, state, listening } = setup();
    await listening();
    storage.state.key = keyOf("account-2", 1);
    interviewer.state("reconnecting");
    interviewer.requestConnection(2);
    await flush();
    expect(state()).toMatchObject({ error: "text of account.signIn.required", listening: false });
    expect(callbacks.onSessionInvalidated).toHaveBeenCalledTimes(1);
    expect(interviewer.runs().at(-1)).toBe("stop sendEnd=true");
    expect(requested("GET", /^\/api\/response/)).toHaveLength(1);
  });

  it("goes on with a refreshed key of the same account, which the next connection uses", async () => {
    const { storage, session, interviewer, requested, callbacks, state, listening } = setup();
    await listening();
    storage.state.key = REFRESHED_KEY;
    await session.licenseChanged();
    expect(state()).toMatchObject({ listening: true, error: null });
    expect(callbacks.onSessionInvalidated).not.toHaveBeenCalled();

    interviewer.state("reconnecting");
    interviewer.requestConnection(2);
    await flush();
    expect(requested("GET", /^\/api\/response/).at(-1)?.headers.Authorization).toBe(`Bearer ${REFRESHED_KEY}`);
  });
});

describe("failures", () => {
  it("shows a passing error of the service until the stream transcribes again or changes state", async () => {
    const { interviewer, state, listening } = setup();
    await listening();
    interviewer.message(1, { error: "transcription_failed" });
    expect(state()).toMatchObject({ listening: true, error: "transcription_failed" });
    interviewer.message(1, { text: "What is a", isFinal: false, utteranceId: "u2" });
    expect(state()).toMatchObject({ listening: true, error: null });

    interviewer.message(1, { error: "transcription_failed" });
    interviewer.state("reconnecting");
    expect(state()).toMatchObject({ reconnecting: true, error: null });
  });

  it.each([
    ["before the stream left closed", false, { noAudioFrames: true, streamFailed: false }],
    ["after", true, { noAudioFrames: false, streamFailed: true }],
  ])("a capture error %s stops the call and keeps the reason on display", async (_, framesFirst, flags) => {
    const { session, transport, interviewer, requested, state, listening } = setup();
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
    expect(interviewer.runs().at(-1)).toBe("stop sendEnd=true");
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
    expect(transport.argsOf("plugin:analytics|capture")).toEqual([
      { event: "live_session_failed", properties: { stage: "capture", code: "tcc" } },
    ]);
    // Only a call with a service session has somewhere to report to.
    expect(requested("POST", "/api/sessions/s-1/observations").map(({ body }) => body)).toEqual(
      framesFirst ? [expect.objectContaining({ kind: "error", stage: "capture", code: "tcc" })] : [],
    );
  });

  it.each<[string, { message?: string; minVersion?: string }, Partial<LiveState>]>([
    ["stt_unavailable", { message: "stt_unavailable" }, { error: "stt_unavailable" }],
    ["update_required", { message: "Client too old", minVersion: "0.2.0" }, { error: "Client too old" }],
    ["no_audio", {}, { stalled: true, noAudioFrames: false, error: null }],
    ["audio_stalled", {}, { stalled: true, noAudioFrames: false, error: null }],
    ["gave_up", {}, { streamFailed: true, error: null }],
  ])("a stream failure %s is shown and reported as an observation", async (code, details, shown) => {
    const { interviewer, requested, state, listening } = setup();
    await listening();
    interviewer.state("failed");
    interviewer.fail(code, details);
    await flush();

    expect(state()).toMatchObject({ ...shown, failureReason: code, listening: false, reconnecting: false });
    const observations = requested("POST", "/api/sessions/s-1/observations");
    expect(observations.map(({ body }) => body)).toEqual([
      { kind: "error", stage: "stream", code, event_id: expect.any(String) },
    ]);
    expect(observations[0].headers.Authorization).toBe(`Bearer ${KEY}`);
  });
});

describe("stopping", () => {
  it("has the service told the call ended, forgets the session and ends the meeting", async () => {
    const { session, transport, interviewer, callbacks, state, listening } = setup();
    await listening();
    await session.stop();

    expect(interviewer.runs()).toEqual(["start system waitForAudio=true", "stop sendEnd=true"]);
    expect(localStorage.getItem(CURRENT_SESSION_KEY)).toBeNull();
    expect(transport.argsOf("meeting_end")).toHaveLength(1);
    expect(state()).toEqual(INITIAL_LIVE_STATE);

    interviewer.message(1, { text: "What is a closure?", isFinal: true, utteranceId: "u1" });
    expect(callbacks.onFinal).not.toHaveBeenCalled();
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
