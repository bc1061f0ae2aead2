// The native side and the service as an account session meets them, for the account tests.
import { act } from "@testing-library/react";
import { ServiceClient } from "../../service";
import type { EventName } from "../../shell/bridge";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative } from "../../shell/testing/fakeTransport";

export const ada = { id: "acc-1", email: "ada@example.org", created_at: "2026-12-15T00:00:00Z" };

// Secure storage and the event bus as the native side keeps them.
export function nativeSide(storedKey: string | null = null) {
  const { state, handlers } = fakeSecureStorage(storedKey, ada);
  const { transport, port } = fakeNative({ ...handlers, "plugin:event|emit": () => null });
  const fire = (event: EventName) => transport.emit(event, null);
  return { state, emitted: () => transport.emitted(), port, fire };
}

export type Route = (
  body: Record<string, unknown>,
  key: string | null,
) => [number, unknown] | Promise<[number, unknown]>;

export function fakeService(routes: Record<string, Route>) {
  const calls: string[] = [];
  const fetcher = async (url: string, init?: RequestInit) => {
    const path = new URL(url).pathname.replace("/api/v2/companion", "");
    const key = ((init?.headers as Record<string, string>)?.Authorization ?? "").replace("Bearer ", "") || null;
    calls.push(`${path} ${key ?? "-"}`);
    const [status, body] = await routes[path](init?.body ? JSON.parse(init.body as string) : {}, key);
    return new Response(JSON.stringify(body), { status });
  };
  return { calls, client: new ServiceClient(fetcher, "http://127.0.0.1:8787/api/v2/companion", "0.1.7") };
}

// Lets timers and promises run, with React's updates applied, until the condition holds.
export async function settle(condition: () => boolean) {
  for (let waited = 0; !condition(); waited += 10) {
    if (waited > 3000) throw new Error("the session did not settle");
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
}

export const answer = (key: string) => [200, { license_key: key, account: ada, expires_in: 3600 }] as [number, unknown];
