import { describe, expect, it } from "vitest";
import { liveSourceTarget, type LiveSourceTarget } from "../liveSource";

describe("live answer sources", () => {
  it("open the meeting only for the signed-in account's well-formed sources", () => {
    const session = "0b7e7c55-8f1f-4d3a-9a9e-3c2f1d0e4b21";
    const cases: [unknown, LiveSourceTarget | null][] = [
      [
        { ownerId: "acc-1", sessionId: session, token: "t" },
        { path: `/chats/view/${session}`, token: "t" },
      ],
      [{ ownerId: "acc-2", sessionId: session, token: "t" }, null],
      [{ ownerId: "acc-1", sessionId: "not-a-uuid", token: "t" }, null],
      [{ ownerId: "acc-1", sessionId: session, token: "" }, null],
      [{ ownerId: "acc-1", sessionId: session, token: "x".repeat(2049) }, null],
      ["/chats", null],
    ];
    for (const [payload, target] of cases)
      expect(liveSourceTarget(payload, "acc-1"), JSON.stringify(payload).slice(0, 60)).toEqual(target);
    expect(liveSourceTarget(cases[0][0], null)).toBeNull();
  });
});
