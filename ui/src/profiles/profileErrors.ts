// What a failed profile operation tells the user: a dictionary key. Service
// errors follow the service's status and code; refusals made here before
// anything is sent carry their own key.
import { BackendHttpError } from "../service";
import { MAX_DOCUMENTS, MAX_PROFILES } from "./profileRules";

export const LOGIN_REQUIRED = "Login required";

/** A request refused here, before it reached the service. */
export class ProfileRefusal extends Error {
  constructor(
    readonly key: string,
    message: string,
  ) {
    super(message);
    this.name = "ProfileRefusal";
  }
}

export const consentRefusal = () =>
  new ProfileRefusal("profiles.editor.consentRequired", "Consent is required to save the profile");

function serviceErrorKey({ status, code }: BackendHttpError): string | null {
  switch (status) {
    case 400:
      return "profiles.errors.validation";
    case 404:
      return "profiles.errors.notFound";
    case 409:
      return code === "profile_conflict" ? "profiles.errors.conflict" : "profiles.errors.limit";
    case 413:
      return "profiles.errors.tooLarge";
    case 422:
      if (code === "no_text") return "profiles.errors.noText";
      return code === "too_large" ? "profiles.errors.tooLarge" : null;
    case 428:
      return code === "profile_upgrade_required" ? "profiles.errors.upgradeRequired" : null;
    case 429:
      return "profiles.errors.rateLimited";
    default:
      return null;
  }
}

/** The dictionary key that describes a failed profile operation. */
export function profileErrorKey(error: unknown): string {
  if (error instanceof ProfileRefusal) return error.key;
  const byStatus = error instanceof BackendHttpError ? serviceErrorKey(error) : null;
  if (byStatus) return byStatus;
  if (error instanceof Error && error.message === LOGIN_REQUIRED) return "profiles.errors.loginRequired";
  return "profiles.errors.failed";
}

const ERROR_VALUES: Partial<Record<string, { max: number }>> = {
  "profiles.errors.limit": { max: MAX_PROFILES },
  "profiles.files.limit": { max: MAX_DOCUMENTS },
};

/** The values a key's text needs, if any. */
export const errorValues = (key: string) => ERROR_VALUES[key];
