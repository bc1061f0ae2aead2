import { describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../account";
import type { ScreenRevision } from "../../history";
import { ACCOUNT_CHANGED, INVALID_RECEIPT, type RevisionSave, saveRevision } from "../revisionSave";

const SAVE: RevisionSave = {
  target: { ownerId: "user-1", sessionId: "call/1", artifactId: "task 7" },
  requestId: "req-2",
  baseRevision: 1,
  fullText: "## Solution\nUse a set.",
  change: { action: "clarify", text: "in O(n)" },
  source: { frameCount: 1, comment: "" },
};
const RECEIPT: ScreenRevision = {
  revision: 2,
  requestId: "req-2",
  createdAt: "2026-12-16T08:00:00.000Z",
  fullText: SAVE.fullText,
  change: SAVE.change,
};

function deps({ account = "user-1", receipt = RECEIPT as unknown } = {}) {
  const call = vi.fn(async () => ({ revision: receipt }));
  const saveLocal = vi.fn(async () => receipt as ScreenRevision);
  return {
    call,
    saveLocal,
    deps: { accountId: () => account, call: () => call as unknown as ServiceCall, saveLocal },
  };
}

describe("saving a screen task's revision", () => {
  it("puts it with the open call's session, by request id", async () => {
    const { deps: d, call, saveLocal } = deps();
    await expect(saveRevision(d, SAVE)).resolves.toEqual(RECEIPT);
    expect(call).toHaveBeenCalledWith("/api/sessions/call%2F1/screen-artifacts/task%207/revisions/req-2", {
      method: "PUT",
      body: { baseRevision: 1, fullText: SAVE.fullText, change: SAVE.change, source: SAVE.source },
    });
    expect(saveLocal).not.toHaveBeenCalled();
  });

  it("keeps it in the local database outside a call", async () => {
    const { deps: d, call, saveLocal } = deps();
    const outside = { ...SAVE, target: { ...SAVE.target, sessionId: null } };
    await expect(saveRevision(d, outside)).resolves.toEqual(RECEIPT);
    const { requestId, baseRevision, fullText, change, source } = outside;
    expect(saveLocal).toHaveBeenCalledWith({
      ownerId: "user-1",
      artifactId: "task 7",
      requestId,
      baseRevision,
      fullText,
      change,
      source,
    });
    expect(call).not.toHaveBeenCalled();
  });

  it("saves nothing for an account that is no longer signed in", async () => {
    const { deps: d, call, saveLocal } = deps({ account: "user-2" });
    await expect(saveRevision(d, SAVE)).rejects.toThrow(ACCOUNT_CHANGED);
    await expect(
      saveRevision({ ...d, call: () => null }, { ...SAVE, target: { ...SAVE.target, ownerId: "user-2" } }),
    ).rejects.toThrow(ACCOUNT_CHANGED);
    expect(call).not.toHaveBeenCalled();
    expect(saveLocal).not.toHaveBeenCalled();
  });

  it.each([
    ["another request's revision", { ...RECEIPT, requestId: "req-1" }],
    ["a revision that skips one", { ...RECEIPT, revision: 3 }],
    ["other text", { ...RECEIPT, fullText: "## Solution" }],
    ["no time", { ...RECEIPT, createdAt: undefined }],
    ["nothing", null],
  ])("refuses a receipt naming %s, from the service and from the database", async (_, receipt) => {
    const { deps: d } = deps({ receipt });
    await expect(saveRevision(d, SAVE)).rejects.toThrow(INVALID_RECEIPT);
    await expect(saveRevision(d, { ...SAVE, target: { ...SAVE.target, sessionId: null } })).rejects.toThrow(
      INVALID_RECEIPT,
    );
  });
});
