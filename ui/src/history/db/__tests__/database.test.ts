import { describe, expect, it } from "vitest";
import { fakeNative } from "../../../shell/testing/fakeTransport";
import { openHistoryDatabase } from "../database";

describe("openHistoryDatabase", () => {
  it("loads the database once per window and runs queries under the name the load answered", async () => {
    const { port, transport } = fakeNative({
      "plugin:sql|load": () => "sqlite:quillora.db",
      "plugin:sql|execute": () => [2, 17],
      "plugin:sql|select": () => [{ id: 1 }],
    });

    const [first, second] = await Promise.all([openHistoryDatabase(port), openHistoryDatabase(port)]);
    const third = await openHistoryDatabase(port);

    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(transport.argsOf("plugin:sql|load")).toEqual([{ db: "sqlite:quillora.db" }]);
    await expect(first.execute("DELETE FROM t WHERE id = ?", [3])).resolves.toEqual({
      rowsAffected: 2,
      lastInsertId: 17,
    });
    await expect(first.select("SELECT id FROM t")).resolves.toEqual([{ id: 1 }]);
    expect(transport.argsOf("plugin:sql|execute")).toEqual([
      { db: "sqlite:quillora.db", query: "DELETE FROM t WHERE id = ?", values: [3] },
    ]);
    expect(transport.argsOf("plugin:sql|select")).toEqual([
      { db: "sqlite:quillora.db", query: "SELECT id FROM t", values: [] },
    ]);
  });

  it("reports a failed load with its cause and tries again on the next call", async () => {
    let loads = 0;
    const { port } = fakeNative({
      "plugin:sql|load": () => {
        loads++;
        if (loads === 1) throw "migration 3 failed: duplicate column name: owner_account_id";
        return "sqlite:quillora.db";
      },
    });

    await expect(openHistoryDatabase(port)).rejects.toThrow(
      new Error("Failed to initialize database: migration 3 failed: duplicate column name: owner_account_id"),
    );
    await expect(openHistoryDatabase(port)).resolves.toBeDefined();
    await openHistoryDatabase(port);
    expect(loads).toBe(2);
  });
});
