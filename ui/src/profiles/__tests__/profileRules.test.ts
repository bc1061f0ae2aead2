import { describe, expect, it } from "vitest";
import { BackendHttpError } from "../../service";
import { consentRefusal, errorValues, ProfileRefusal, profileErrorKey } from "../profileErrors";
import { MAX_FILE_BYTES, overLimit, templateOfMode, uploadProblem } from "../profileRules";

describe("the key a failed profile operation is told by", () => {
  it.each([
    [new BackendHttpError(400, "Bad field"), "profiles.errors.validation"],
    [new BackendHttpError(404, "Not found"), "profiles.errors.notFound"],
    [new BackendHttpError(409, "Stale", "profile_conflict"), "profiles.errors.conflict"],
    [new BackendHttpError(409, "Too many", "profile_limit"), "profiles.errors.limit"],
    [new BackendHttpError(409, "Other"), "profiles.errors.limit"],
    [new BackendHttpError(413, "File too large"), "profiles.errors.tooLarge"],
    [new BackendHttpError(422, "Unreadable", "no_text"), "profiles.errors.noText"],
    [new BackendHttpError(422, "Too long", "too_large"), "profiles.errors.tooLarge"],
    [new BackendHttpError(422, "Something else", "other"), "profiles.errors.failed"],
    [new BackendHttpError(428, "Upgrade", "profile_upgrade_required"), "profiles.errors.upgradeRequired"],
    [new BackendHttpError(428, "Precondition"), "profiles.errors.failed"],
    [new BackendHttpError(429, "Slow down"), "profiles.errors.rateLimited"],
    [new BackendHttpError(500, "Boom"), "profiles.errors.failed"],
    [new BackendHttpError(401, "Login required"), "profiles.errors.loginRequired"],
    [new Error("Login required"), "profiles.errors.loginRequired"],
    [new Error("Network down"), "profiles.errors.failed"],
    ["a thrown text", "profiles.errors.failed"],
    [consentRefusal(), "profiles.editor.consentRequired"],
    [new ProfileRefusal("profiles.files.badType", "Unsupported file type"), "profiles.files.badType"],
  ])("%s → %s", (error, key) => {
    expect(profileErrorKey(error)).toBe(key);
  });

  it("refuses without consent in the documented words", () => {
    expect(consentRefusal().message).toBe("Consent is required to save the profile");
  });

  it("gives the limit texts their maximum", () => {
    expect(errorValues("profiles.errors.limit")).toEqual({ max: 10 });
    expect(errorValues("profiles.files.limit")).toEqual({ max: 5 });
    expect(errorValues("profiles.errors.failed")).toBeUndefined();
  });
});

describe("what keeps a file out of a profile", () => {
  it.each([
    ["cv.pdf", MAX_FILE_BYTES, 0, null],
    ["cv.pdf", MAX_FILE_BYTES + 1, 0, "tooLarge"],
    ["notes.txt", 10, 4, null],
    ["NOTES.MD", 10, 0, null],
    ["notes.txt", 10, 5, "tooMany"],
    ["cv.docx", 10, 0, "badType"],
    ["cv.pdf.exe", 10, 0, "badType"],
    ["pdf", 10, 0, "badType"],
    // The size is told first: it is what the service would refuse the request for.
    ["huge.docx", MAX_FILE_BYTES + 1, 5, "tooLarge"],
  ])("%s of %d bytes beside %d documents → %s", (name, size, count, problem) => {
    expect(uploadProblem({ name, size }, count)).toBe(problem);
  });
});

describe("profile texts over their limits", () => {
  const values = { name: "Interview", mode: "general" as const, brief: "", about: "", them: "" };

  it("counts characters, not UTF-16 units, against each limit", () => {
    expect(overLimit({ ...values, name: "😀".repeat(80) })).toEqual([]);
    expect(overLimit({ ...values, name: "x".repeat(81), them: "y".repeat(20_001) })).toEqual(["name", "them"]);
    expect(overLimit({ ...values, brief: "b".repeat(4_000), about: "a".repeat(30_001) })).toEqual(["about"]);
  });
});

describe("the template of a profile's mode", () => {
  it.each([
    ["sales", "client"],
    ["meeting", "oneOnOne"],
    ["general", "interview"],
    ["coding", "interview"],
    ["behavioral", "interview"],
  ] as const)("%s → %s", (mode, template) => {
    expect(templateOfMode(mode)).toBe(template);
  });
});
