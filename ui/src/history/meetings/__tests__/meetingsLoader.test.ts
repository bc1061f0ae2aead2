import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../../account";
import type { LocalConversationSummary } from "../../db/conversations";
import { MeetingsLoader, type MeetingsState } from "../meetingsLoader";
import { serverNote } from "./serverFixtures";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const sessionList = (...ids: string[]) => ({ sessions: [], notes: ids.map((id) => serverNote(id)) });
const conversation = (id: string): LocalConversationSummary => ({ id, title: `Chat ${id}`, updatedAt: 1 });

// Each load takes the next pending answer, local and server alike, so a test settles them in any order.
function harness() {
  const localLoads: ReturnType<typeof deferred<LocalConversationSummary[]>>[] = [];
  const serverLoads: ReturnType<typeof deferred<unknown>>[] = [];
  const states: MeetingsState[] = [];
  const loader = new MeetingsLoader({
    loadLocal: () => {
      const load = deferred<LocalConversationSummary[]>();
      localLoads.push(load);
      return load.promise;
    },
    onChange: (state) => states.push(state),
  });
  const call = vi.fn((path: string) => {
    expect(path).toBe("/api/sessions");
    const load = deferred<unknown>();
    serverLoads.push(load);
    return load.promise;
  }) as unknown as ServiceCall;
  const latest = () => states[states.length - 1];
  const ids = () => latest().rows.map((row) => `${row.source}:${row.id}`);
  return { loader, call, localLoads, serverLoads, states, latest, ids };
}

describe("loading the meetings list", () => {
  let logged: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => logged.mockRestore());

  it("asks both sources at once and shows the service's meetings before the local ones", async () => {
    const { loader, call, localLoads, serverLoads, latest, ids } = harness();
    loader.setAccount("acc-1", call);
    const done = loader.refresh();
    expect([localLoads.length, serverLoads.length]).toEqual([1, 1]);
    expect(latest().loading).toBe(true);

    serverLoads[0].resolve(sessionList("s1"));
    localLoads[0].resolve([conversation("c1")]);
    await done;
    expect(ids()).toEqual(["server:s1", "local:c1"]);
    expect(latest()).toMatchObject({ loading: false, serverError: false });
  });

  it("drops a load that a newer one overtook", async () => {
    const { loader, call, localLoads, serverLoads, states, ids } = harness();
    loader.setAccount("acc-1", call);
    const first = loader.refresh();
    const second = loader.refresh();
    serverLoads[1].resolve(sessionList("new"));
    localLoads[1].resolve([]);
    await second;
    serverLoads[0].resolve(sessionList("old"));
    localLoads[0].resolve([conversation("old")]);
    await first;
    expect(ids()).toEqual(["server:new"]);
    expect(states.some((state) => state.rows.some((row) => row.id === "old"))).toBe(false);
  });

  it("drops a load begun for an account that signed out meanwhile, and forgets that account's rows", async () => {
    const { loader, call, localLoads, serverLoads, latest } = harness();
    loader.setAccount("acc-1", call);
    const first = loader.refresh();
    serverLoads[0].resolve(sessionList("s1"));
    localLoads[0].resolve([]);
    await first;
    expect(latest().rows).toHaveLength(1);

    const pending = loader.refresh();
    loader.setAccount(null, null);
    expect(latest()).toEqual({ rows: [], serverError: false, loading: true });
    serverLoads[1].resolve(sessionList("s1", "s2"));
    localLoads[1].resolve([conversation("c1")]);
    await pending;
    expect(latest().rows).toEqual([]);
  });

  it("loads only the local conversations while signed out", async () => {
    const { loader, call, localLoads, latest, ids } = harness();
    loader.setAccount(null, null);
    const done = loader.refresh();
    localLoads[0].resolve([conversation("c1")]);
    await done;
    expect(call).not.toHaveBeenCalled();
    expect(ids()).toEqual(["local:c1"]);
    expect(latest().serverError).toBe(false);
  });

  it("shows the local part when the service fails, and flags it", async () => {
    const { loader, call, localLoads, serverLoads, latest, ids } = harness();
    loader.setAccount("acc-1", call);
    const done = loader.refresh();
    serverLoads[0].reject(new Error("offline"));
    localLoads[0].resolve([conversation("c1")]);
    await done;
    expect(ids()).toEqual(["local:c1"]);
    expect(latest()).toMatchObject({ serverError: true, loading: false });
    expect(logged).toHaveBeenCalledWith("Failed to load server sessions:", new Error("offline"));
  });

  it("flags a malformed service answer the same way", async () => {
    const { loader, call, localLoads, serverLoads, latest } = harness();
    loader.setAccount("acc-1", call);
    const done = loader.refresh();
    serverLoads[0].resolve({ sessions: "none" });
    localLoads[0].resolve([]);
    await done;
    expect(latest().serverError).toBe(true);
  });

  it("shows the service's part when the local database fails", async () => {
    const { loader, call, localLoads, serverLoads, latest, ids } = harness();
    loader.setAccount("acc-1", call);
    const done = loader.refresh();
    localLoads[0].reject(new Error("Failed to initialize database: locked"));
    serverLoads[0].resolve(sessionList("s1"));
    await done;
    expect(ids()).toEqual(["server:s1"]);
    expect(latest().serverError).toBe(false);
    expect(logged).toHaveBeenCalledWith(
      "Failed to load local conversations:",
      new Error("Failed to initialize database: locked"),
    );
  });
});
