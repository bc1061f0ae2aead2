import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendHttpError } from "../../service";
import { profileErrorKey } from "../profileErrors";
import { CONSENT_KEY, MAX_FILE_BYTES } from "../profileRules";
import { ProfilesStore, type ProfilesStoreOptions } from "../profilesStore";
import {
  fakeProfilesService,
  PROFILE_A,
  PROFILE_B,
  serverDocument,
  type ServerProfile,
  serverProfile,
} from "./fakeProfilesService";

function setup(
  profiles: ServerProfile[] = [],
  activeId: string | null = null,
  options: Partial<ProfilesStoreOptions> = {},
) {
  const service = fakeProfilesService(profiles, activeId);
  const onModeChanged = vi.fn();
  const store = new ProfilesStore({ call: service.call, onModeChanged, ...options });
  return { service, store, onModeChanged };
}

const file = (name: string, size = 100) => {
  const made = new File(["text"], name, { type: "application/pdf" });
  Object.defineProperty(made, "size", { value: size });
  return made;
};

/** The key the operation failed with, or "resolved". */
const outcome = (promise: Promise<unknown>) =>
  promise.then(
    () => "resolved",
    (error: unknown) => profileErrorKey(error),
  );

beforeEach(() => localStorage.setItem(CONSENT_KEY, "true"));
afterEach(() => localStorage.clear());

describe("the profiles list", () => {
  it("is fetched once, concurrent loads sharing the request, and again only when reloaded", async () => {
    const { service, store } = setup([serverProfile(PROFILE_A)]);
    await Promise.all([store.load(), store.load()]);
    await store.load();
    expect(service.sent("GET")).toEqual(["GET /api/profiles"]);
    expect(store.getState()).toMatchObject({ loaded: true, loading: false, error: null });

    await store.reload();
    expect(service.sent("GET")).toHaveLength(2);
  });

  it.each([
    ["the service's active id", PROFILE_B, PROFILE_A, PROFILE_B],
    ["the profile flagged active without one", null, PROFILE_A, PROFILE_A],
    ["none when nothing is active", null, null, null],
  ])("takes %s as the active profile", async (_case, activeId, flagged, expected) => {
    const { store } = setup(
      [serverProfile(PROFILE_A, { active: flagged === PROFILE_A }), serverProfile(PROFILE_B)],
      activeId,
    );
    await store.load();
    expect(store.getState().activeId).toBe(expected);
  });

  it("keeps a failed load's error and retries it when the window regains focus, until it succeeds", async () => {
    const { service, store } = setup([serverProfile(PROFILE_A)]);
    const windowEvents = new EventTarget();
    const stop = store.start(windowEvents);
    service.failNext("GET /api/profiles", 503, "Unavailable");
    await store.load();
    expect(store.getState()).toMatchObject({ loaded: false, error: "profiles.errors.failed" });

    windowEvents.dispatchEvent(new Event("focus"));
    await vi.waitFor(() => expect(store.getState().loaded).toBe(true));
    expect(store.getState().error).toBeNull();
    expect(store.getState().profiles.map((profile) => profile.id)).toEqual([PROFILE_A]);

    windowEvents.dispatchEvent(new Event("focus"));
    stop();
    expect(service.sent("GET")).toHaveLength(2);
  });

  it("asks for a sign-in while signed out, sending nothing", async () => {
    const { store } = setup([], null, { call: null });
    await store.load();
    expect(store.getState().error).toBe("profiles.errors.loginRequired");
    expect(await outcome(store.create({ name: "x", mode: "general", brief: "", about: "", them: "" }))).toBe(
      "profiles.errors.loginRequired",
    );
  });
});

describe("changing profiles", () => {
  const values = { name: "Acme call", mode: "sales" as const, brief: "Close", about: "", them: "" };

  it.each([
    ["create", (store: ProfilesStore) => store.create(values)],
    ["update", (store: ProfilesStore) => store.update(PROFILE_A, { name: "Renamed" })],
    ["upload", (store: ProfilesStore) => store.uploadDocument(PROFILE_A, file("cv.pdf"), "about_me")],
  ])("%s requires the user's consent and sends nothing without it", async (_name, operation) => {
    const { service, store } = setup([serverProfile(PROFILE_A)]);
    await store.load();
    localStorage.removeItem(CONSENT_KEY);
    const error = await operation(store).catch((failure: unknown) => failure);
    expect(error).toMatchObject({ message: "Consent is required to save the profile" });
    expect(service.sent().filter((request) => !request.startsWith("GET"))).toEqual([]);
  });

  it("sends the consent with created and updated profiles, each update on the revision the last one left", async () => {
    const { service, store } = setup([serverProfile(PROFILE_A)]);
    await store.load();
    const created = await store.create(values);
    expect(service.state.requests.at(-1)?.body).toEqual({ ...values, consent: true });
    expect(store.getState().profiles.map((profile) => profile.id)).toEqual([PROFILE_A, created.id]);

    await store.update(created.id, { brief: "Close the deal" });
    await store.update(created.id, { them: "Acme" });
    const updates = service.state.requests.filter((request) => request.method === "PUT").map((r) => r.body);
    expect(updates).toEqual([
      { brief: "Close the deal", expectedRevision: 1, consent: true },
      { them: "Acme", expectedRevision: 2, consent: true },
    ]);
    expect(store.getState().details[created.id]).toMatchObject({ brief: "Close the deal", them: "Acme" });
  });

  it("tells a change made on a stale revision as a conflict", async () => {
    const { service, store } = setup([serverProfile(PROFILE_A)]);
    await store.load();
    service.state.profiles[0].editRevision = 4; // changed on another computer
    expect(await outcome(store.update(PROFILE_A, { name: "Mine" }))).toBe("profiles.errors.conflict");
  });

  it.each([
    ["update", (store: ProfilesStore) => store.update(PROFILE_A, { name: "x" })],
    ["delete", (store: ProfilesStore) => store.delete(PROFILE_A)],
    ["activate", (store: ProfilesStore) => store.activate(PROFILE_A)],
    ["upload", (store: ProfilesStore) => store.uploadDocument(PROFILE_A, file("cv.pdf"), "material")],
    ["delete a document", (store: ProfilesStore) => store.deleteDocument(PROFILE_A, "d1")],
  ])("%s of a profile without a revision asks for an app update before sending", async (_name, operation) => {
    const { service, store } = setup([serverProfile(PROFILE_A, { editRevision: undefined })]);
    await store.load();
    const error = await operation(store).catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(BackendHttpError);
    expect(error).toMatchObject({ status: 428, code: "profile_upgrade_required" });
    expect(service.sent()).toEqual(["GET /api/profiles"]);
  });

  it("refuses an eleventh profile before sending", async () => {
    const ten = Array.from({ length: 10 }, (_, index) => serverProfile(`p${index}`));
    const { service, store } = setup(ten);
    await store.load();
    expect(await outcome(store.create(values))).toBe("profiles.errors.limit");
    expect(service.sent("POST")).toEqual([]);
  });

  it("deletes with the revision as a query, then fetches the list again", async () => {
    const { service, store } = setup(
      [serverProfile(PROFILE_A, { editRevision: 3 }), serverProfile(PROFILE_B)],
      PROFILE_A,
    );
    await store.load();
    await store.get(PROFILE_A);
    await store.delete(PROFILE_A);
    expect(service.sent().slice(2)).toEqual([
      `DELETE /api/profiles/${PROFILE_A}?expectedRevision=3`,
      "GET /api/profiles",
    ]);
    expect(store.getState()).toMatchObject({ activeId: null, details: {} });
    expect(store.getState().profiles.map((profile) => profile.id)).toEqual([PROFILE_B]);
  });
});

describe("a profile's documents", () => {
  it("are uploaded as a form with the file, its role, the revision and the consent, the count following", async () => {
    const { service, store } = setup([serverProfile(PROFILE_A, { documents: [serverDocument("d1")] })]);
    await store.load();
    await store.uploadDocument(PROFILE_A, file("cv.pdf"), "about_me");

    const form = service.state.requests.at(-1)?.body as FormData;
    expect(service.sent("POST")).toEqual([`POST /api/profiles/${PROFILE_A}/documents`]);
    expect((form.get("file") as File).name).toBe("cv.pdf");
    expect([form.get("role"), form.get("expectedRevision"), form.get("consent")]).toEqual(["about_me", "1", "true"]);
    expect(store.getState().profiles[0].documents).toBe(2);

    await store.deleteDocument(PROFILE_A, "d1");
    expect(service.sent("DELETE")).toEqual([`DELETE /api/profiles/${PROFILE_A}/documents/d1?expectedRevision=2`]);
    expect(store.getState().profiles[0].documents).toBe(1);
    expect(store.getState().details[PROFILE_A].documents.map((document) => document.filename)).toEqual(["cv.pdf"]);
  });

  it.each([
    ["a file over 20 MiB", file("cv.pdf", MAX_FILE_BYTES + 1), 0, "profiles.errors.tooLarge"],
    ["a file of another type", file("cv.docx"), 0, "profiles.files.badType"],
    ["a sixth file", file("cv.pdf"), 5, "profiles.files.limit"],
  ])("refuse %s before sending", async (_case, refused, count, key) => {
    const documents = Array.from({ length: count }, (_, index) => serverDocument(`d${index}`));
    const { service, store } = setup([serverProfile(PROFILE_A, { documents })]);
    await store.load();
    const error = await store.uploadDocument(PROFILE_A, refused, "material").catch((failure: unknown) => failure);
    expect(profileErrorKey(error)).toBe(key);
    expect(service.sent("POST")).toEqual([]);
  });

  it("refuse a file over 20 MiB as the service would: 413 File too large", async () => {
    const { store } = setup([serverProfile(PROFILE_A)]);
    await store.load();
    const error = await store
      .uploadDocument(PROFILE_A, file("cv.pdf", MAX_FILE_BYTES + 1), "material")
      .catch((failure: unknown) => failure);
    expect(error).toMatchObject({ status: 413, message: "File too large" });
  });
});

describe("activating a profile", () => {
  it("marks it active, forgets the facts of the one before and hands its mode on", async () => {
    const { service, store, onModeChanged } = setup(
      [serverProfile(PROFILE_A, { active: true }), serverProfile(PROFILE_B, { mode: "sales", editRevision: 2 })],
      PROFILE_A,
    );
    await store.load();
    await store.loadFacts();
    await store.activate(PROFILE_B);

    expect(service.state.requests.at(-1)).toMatchObject({
      path: `/api/profiles/${PROFILE_B}/activate`,
      body: { expectedRevision: 2 },
    });
    expect(onModeChanged).toHaveBeenCalledWith("sales");
    const state = store.getState();
    expect(state.activeId).toBe(PROFILE_B);
    expect(state.profiles.map((profile) => profile.active)).toEqual([false, true]);
    expect(state.facts).toBeNull();
  });

  it("hands on the profile's own mode when the answer names none", async () => {
    const { service, onModeChanged } = setup([serverProfile(PROFILE_A, { mode: "meeting" })]);
    const store = new ProfilesStore({
      call: async <T>(path: string, request?: { method?: string; body?: unknown }) => {
        const answer = await service.call<Record<string, unknown>>(path, request);
        return (path.endsWith("/activate") ? { ...answer, mode: "karaoke" } : answer) as T;
      },
      onModeChanged,
    });
    await store.load();
    await store.activate(PROFILE_A);
    expect(onModeChanged).toHaveBeenCalledWith("meeting");
  });
});

describe("the active profile's facts", () => {
  it("are dropped when the active profile changes, to be read again", async () => {
    const { service, store } = setup([serverProfile(PROFILE_A)], PROFILE_A);
    service.state.facts.facts = [
      {
        id: "f1",
        statement: "Led a team",
        value: "8 people",
        role: null,
        project: null,
        period: null,
        source_quote: "",
        status: "extracted",
      },
    ];
    await store.load();
    await store.loadFacts();
    expect(store.getState().facts?.facts.map((fact) => fact.statement)).toEqual(["Led a team"]);

    await store.update(PROFILE_A, { about: "New résumé" });
    expect(store.getState().facts).toBeNull();
  });
});
