import { describe, expect, it } from "vitest";
import type { ServiceCall } from "../../account";
import { activateProfile, getFacts, getProfile, listProfiles } from "../profilesApi";

/** A call that answers every request with this body. */
const answering =
  (body: unknown): ServiceCall =>
  async <T>() =>
    body as T;

const profile = {
  id: "p1",
  editRevision: 2,
  name: "Interview",
  mode: "coding",
  updatedAt: "2026-03-01T10:00:00Z",
  lastUsedAt: null,
  active: true,
  brief: "",
  about: "",
  them: "",
  documents: [],
  promptShare: 0.4,
};

describe("reading the service's profiles", () => {
  it("takes the documented defaults for missing or unknown values", async () => {
    const answer = {
      profile: {
        ...profile,
        editRevision: undefined,
        mode: "karaoke",
        active: "yes",
        promptShare: 3,
        documents: [{ id: "d1", filename: "cv.pdf", chars: 10, createdAt: "2026-03-01T10:00:00Z", role: "boss" }],
      },
    };
    expect(await getProfile(answering(answer), "p1")).toMatchObject({
      editRevision: 0,
      mode: "general",
      active: false,
      promptShare: 1,
      documents: [{ role: "material", status: "failed", pages: null }],
    });
  });

  it.each([
    ["a revision below 1", { editRevision: 0 }, 0],
    ["a fractional revision", { editRevision: 1.5 }, 0],
    ["a whole revision", { editRevision: 7 }, 7],
  ])("keeps %s as %d", async (_case, overrides, revision) => {
    const list = await listProfiles(answering({ profiles: [{ ...profile, ...overrides, documents: 0 }] }));
    expect(list.profiles[0].editRevision).toBe(revision);
  });

  it.each([
    ["a summary without its name", { profiles: [{ ...profile, name: undefined, documents: 0 }] }, "profiles[0].name"],
    ["a summary whose count is a list", { profiles: [{ ...profile, documents: [] }] }, "profiles[0].documents"],
    ["no list at all", { activeId: null }, "profiles"],
  ])("fails on %s, naming where", async (_case, answer, at) => {
    await expect(listProfiles(answering(answer))).rejects.toMatchObject({
      status: 502,
      message: `Malformed service answer at ${at}`,
    });
  });

  it("reads an activation's mode only when it is a known one", async () => {
    const activation = { activeId: "p1", context: { cv: 1, jd: 2, knowledge: 3 }, promptShare: 1 };
    expect((await activateProfile(answering({ ...activation, mode: "sales" }), "p1", 1)).mode).toBe("sales");
    expect((await activateProfile(answering({ ...activation, mode: "karaoke" }), "p1", 1)).mode).toBeNull();
  });

  it("reads facts with their default status and no stale mark unless said", async () => {
    const sheet = await getFacts(
      answering({ facts: [{ id: "f1", statement: "Led a team", status: "unknown" }], extractedAt: null }),
    );
    expect(sheet).toEqual({
      facts: [
        {
          id: "f1",
          statement: "Led a team",
          value: null,
          role: null,
          project: null,
          period: null,
          source_quote: "",
          status: "extracted",
        },
      ],
      extractedAt: null,
      stale: false,
    });
  });
});
