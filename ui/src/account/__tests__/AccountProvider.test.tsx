import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { ServiceClient } from "../../service";
import type { NativePort } from "../../shell/bridge";
import { ACCOUNT_MIRROR_KEY, AccountProvider, type AccountState, useAccount } from "../AccountProvider";
import { ada, answer, fakeService, nativeSide, settle } from "./accountFakes";

async function mount(port: NativePort, client: ServiceClient): Promise<{ current: AccountState }> {
  const { result } = await act(async () =>
    renderHook(useAccount, {
      wrapper: ({ children }) => (
        <AccountProvider port={port} client={client}>
          {children}
        </AccountProvider>
      ),
    }),
  );
  await settle(() => result.current.initializing === false);
  return result;
}

describe("the account session", () => {
  beforeEach(() => localStorage.clear());

  it("signs in: stores the key, mirrors the account and tells the other windows", async () => {
    const native = nativeSide();
    const { client } = fakeService({ "/api/auth/login": () => answer("k1") });
    const session = await mount(native.port, client);
    expect(session.current.account).toBeNull();
    await act(async () => {
      expect(await session.current.login("ada@example.org", "secret pass")).toBe(true);
    });
    expect(session.current.account).toEqual({
      id: "acc-1",
      email: "ada@example.org",
      createdAt: "2026-12-15T00:00:00Z",
    });
    expect(session.current.accessKey).toBe("k1");
    expect(native.state.key).toBe("k1");
    expect(JSON.parse(localStorage.getItem(ACCOUNT_MIRROR_KEY)!)).toMatchObject({ id: "acc-1" });
    expect(native.emitted()).toEqual(["license-changed"]);

    await act(async () => session.current.logout());
    expect(session.current.account).toBeNull();
    expect(native.state.key).toBeNull();
    expect(localStorage.getItem(ACCOUNT_MIRROR_KEY)).toBeNull();
  });

  it("takes over a session another window stored or removed, without asking the service", async () => {
    const native = nativeSide();
    const { client, calls } = fakeService({});
    const session = await mount(native.port, client);
    native.state.key = "k-other";
    await act(async () => native.fire("license-changed"));
    await settle(() => session.current.accessKey === "k-other");
    expect(session.current.account?.email).toBe("ada@example.org");

    native.state.key = null;
    await act(async () => native.fire("license-changed"));
    await settle(() => session.current.account === null);
    expect(session.current.accessKey).toBeNull();
    expect(calls).toEqual([]);
  });

  it("drops a sign-in whose storage generation moved on meanwhile", async () => {
    const native = nativeSide();
    const { client } = fakeService({
      "/api/auth/login": () => {
        native.state.generation += 5; // another sign-in or sign-out began in the meantime
        return answer("k1");
      },
    });
    const session = await mount(native.port, client);
    await act(async () => {
      expect(await session.current.login("ada@example.org", "secret pass")).toBe(false);
    });
    expect(session.current.account).toBeNull();
    expect(native.emitted()).toEqual([]);
  });

  it("keeps only the latest of two overlapping sign-ins", async () => {
    const native = nativeSide();
    let releaseFirst: () => void = () => {};
    const { client } = fakeService({
      "/api/auth/login": (body) =>
        body.email === "slow@example.org"
          ? new Promise((resolve) => (releaseFirst = () => resolve(answer("k-slow"))))
          : answer("k-fast"),
    });
    const session = await mount(native.port, client);
    let first: Promise<boolean> = Promise.resolve(false);
    await act(async () => {
      first = session.current.login("slow@example.org", "secret pass");
      await new Promise((resolve) => setTimeout(resolve, 0));
      await session.current.login("fast@example.org", "secret pass");
    });
    await act(async () => {
      releaseFirst();
      expect(await first).toBe(false);
    });
    expect(session.current.accessKey).toBe("k-fast");
  });

  it("checks a stored key at start, refreshing it once after a 401", async () => {
    const native = nativeSide("k-old");
    const { client, calls } = fakeService({
      "/api/me": (_, key) =>
        key === "k-new" ? [200, { account: ada, verified: true }] : [401, { error: "expired", code: "token_expired" }],
      "/api/auth/refresh": () => answer("k-new"),
    });
    const session = await mount(native.port, client);
    expect(calls).toEqual(["/api/me k-old", "/api/auth/refresh k-old", "/api/me k-new"]);
    expect(session.current.accessKey).toBe("k-new");
    expect(native.state.key).toBe("k-new");
    expect(session.current.account?.email).toBe("ada@example.org");
  });

  it("clears a key the service revoked", async () => {
    const native = nativeSide("k-old");
    const { client } = fakeService({
      "/api/me": () => [401, { error: "expired", code: "token_expired" }],
      "/api/auth/refresh": () => [401, { error: "Sign in again", code: "not_authenticated" }],
    });
    const session = await mount(native.port, client);
    await settle(() => native.state.key === null);
    expect(session.current.account).toBeNull();
    expect(session.current.accessKey).toBeNull();
    expect(native.emitted()).toContain("license-changed");
  });
});
