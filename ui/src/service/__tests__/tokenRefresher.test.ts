import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError, type KeyAnswer } from "../client";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { refreshDelayMs, TokenRefresher } from "../tokenRefresher";

const account = { id: "acc-1", email: "a@example.org", created_at: "2026-12-15T00:00:00Z" };

/** Secure storage holding this key, and the event bus. */
function storage(key: string | null) {
  const { state, handlers } = fakeSecureStorage(key, account, 3);
  const { transport, port } = fakeNative({ ...handlers, "plugin:event|emit": () => null });
  return { state, port, transport };
}

describe("the token refresher", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("schedules a refresh an hour before expiry, never sooner than a minute", () => {
    expect(refreshDelayMs(7200)).toBe(3600_000);
    expect(refreshDelayMs(1800)).toBe(60_000);
    expect(refreshDelayMs(undefined)).toBe(82800_000);
  });

  it("refreshes once for concurrent callers, stores the key and announces it", async () => {
    const store = storage("k1");
    const refresh = vi.fn(async (): Promise<KeyAnswer> => ({ license_key: "k2", account, expires_in: 7200 }));
    const refresher = new TokenRefresher(store.port, refresh);
    refresher.noteToken("k1", 3600);
    const [a, b] = await Promise.all([refresher.refreshNow("k1"), refresher.refreshNow("k1")]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(a).toEqual(b);
    expect(a).toMatchObject({ ok: true, key: "k2" });
    expect(store.state.key).toBe("k2");
    expect(store.transport.argsOf("secure_storage_save")[0]).toMatchObject({ expectedLicense: "k1", generation: 3 });
    expect(store.transport.emitted()).toEqual(["license-changed"]);
  });

  it("fires the scheduled refresh by itself", async () => {
    const store = storage("k1");
    const refresh = vi.fn(async (): Promise<KeyAnswer> => ({ license_key: "k2", account, expires_in: 7200 }));
    const refresher = new TokenRefresher(store.port, refresh);
    refresher.noteToken("k1", 3700);
    await vi.advanceTimersByTimeAsync(99_000);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("adopts a key another window stored instead of calling the service", async () => {
    const store = storage("k-from-elsewhere");
    const refresh = vi.fn();
    const seen: (string | null)[] = [];
    const refresher = new TokenRefresher(store.port, refresh);
    refresher.onChange((key) => seen.push(key));
    expect(await refresher.refreshNow("k1")).toMatchObject({ ok: true, key: "k-from-elsewhere" });
    expect(refresh).not.toHaveBeenCalled();
    expect(seen).toEqual(["k-from-elsewhere"]);
  });

  it("revokes a key the service refuses with 401 and clears the storage", async () => {
    const store = storage("k1");
    const refresher = new TokenRefresher(store.port, async () => {
      throw new BackendHttpError(401, "Sign in again", "not_authenticated");
    });
    const outcome = refresher.refreshNow("k1");
    await vi.advanceTimersByTimeAsync(400);
    expect(await outcome).toEqual({ ok: false, revoked: true });
    expect(store.state.key).toBeNull();
    expect(store.transport.argsOf("secure_storage_remove")).toEqual([
      {
        keys: ["quillora_license_key"],
        expectedLicense: "k1",
        generation: 3,
      },
    ]);
    expect(store.transport.emitted()).toEqual(["license-changed"]);
  });

  it("revokes on the current generation when the stored record cannot be read, never beginning a new one", async () => {
    const { handlers } = fakeSecureStorage("k1", account, 3);
    let reads = 0;
    const { transport, port } = fakeNative({
      ...handlers,
      // Read before the refresh; unreadable by the time of the revocation.
      secure_storage_get: () =>
        ++reads === 1 ? { license_key: "k1", account, generation: 3 } : Promise.reject("storage_timeout"),
      "plugin:event|emit": () => null,
    });
    const refresher = new TokenRefresher(port, async () => {
      throw new BackendHttpError(401, "Sign in again", "not_authenticated");
    });
    refresher.noteToken("k1", 3600);
    const outcome = refresher.refreshNow("k1");
    await vi.advanceTimersByTimeAsync(400);
    expect(await outcome).toEqual({ ok: false, revoked: true });
    expect(transport.argsOf("secure_storage_remove")).toEqual([
      { keys: ["quillora_license_key"], expectedLicense: "k1", generation: 3 },
    ]);
  });

  it("retries a call that met a 401 once with the refreshed key, and passes other errors on", async () => {
    const store = storage("k1");
    const refresher = new TokenRefresher(store.port, async () => ({ license_key: "k2", account, expires_in: 7200 }));
    const used: string[] = [];
    const answer = await refresher.runWithRetry("k1", async (key) => {
      used.push(key);
      if (key === "k1") throw new BackendHttpError(401, "expired");
      return "done";
    });
    expect(answer).toBe("done");
    expect(used).toEqual(["k1", "k2"]);

    const refusal = new BackendHttpError(429, "slow down");
    await expect(refresher.runWithRetry("k2", async () => Promise.reject(refusal))).rejects.toBe(refusal);
  });
});
