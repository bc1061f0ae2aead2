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

