// The signed-in account's profiles: the list (fetched once, shared by every
// caller, retried on focus after a failure), the full profiles opened or
// changed here, and the facts of the active one. Changes are sent with the
// revision they were made on, so the service can refuse a stale one.
import type { ServiceCall } from "../account";
import type { ConversationMode } from "../live";
import { BackendHttpError } from "../service";
import { consentRefusal, LOGIN_REQUIRED, ProfileRefusal, profileErrorKey } from "./profileErrors";
import { hasProfilesConsent, MAX_PROFILES, type UploadProblem, uploadProblem } from "./profileRules";
import {
  type Activation,
  activateProfile,
  createProfile,
  deleteDocument,
  deleteProfile,
  type DocumentRole,
  extractFacts,
  type Fact,
  type FactSheet,
  getFacts,
  getProfile,
  listProfiles,
  type Profile,
  type ProfileFields,
  type ProfileSummary,
  saveFacts,
  updateProfile,
  uploadDocument,
} from "./profilesApi";

export type ProfilesState = {
  profiles: ProfileSummary[];
  /** The service's active profile, else the one flagged active. */
  activeId: string | null;
  loaded: boolean;
  loading: boolean;
  /** Why the list could not be loaded, as a dictionary key. */
  error: string | null;
  /** Full profiles fetched or changed here, by id. */
  details: Readonly<Record<string, Profile>>;
  /** The facts of the active profile; null until they are loaded (again). */
  facts: FactSheet | null;
};

export type ProfilesStoreOptions = {
  /** The account's service call; null while signed out. */
  call: ServiceCall | null;
  /** Told the conversation mode of a profile that became active. */
  onModeChanged?: (mode: ConversationMode) => void;
};

const INITIAL: ProfilesState = {
  profiles: [],
  activeId: null,
  loaded: false,
  loading: false,
  error: null,
  details: {},
  facts: null,
};

export const activeProfile = (state: ProfilesState) =>
  state.profiles.find((profile) => profile.id === state.activeId) ?? null;

const summaryOf = (profile: Profile): ProfileSummary => ({
  id: profile.id,
  editRevision: profile.editRevision,
  name: profile.name,
  mode: profile.mode,
  updatedAt: profile.updatedAt,
  lastUsedAt: profile.lastUsedAt,
  documents: profile.documents.length,
  active: profile.active,
});

function refusalOf(problem: UploadProblem): Error {
  if (problem === "tooLarge") return new BackendHttpError(413, "File too large");
  if (problem === "badType") return new ProfileRefusal("profiles.files.badType", "Unsupported file type");
  return new ProfileRefusal("profiles.files.limit", "Too many files");
}

export class ProfilesStore {
  private state = INITIAL;
  private readonly listeners = new Set<() => void>();
  private listRequest: Promise<void> | null = null;

  constructor(private readonly options: ProfilesStoreOptions) {}

  readonly getState = (): ProfilesState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Retries a failed load whenever the window regains focus; answers the way to stop. */
  start(target: EventTarget = window): () => void {
    const onFocus = () => {
      if (this.state.error) void this.reload();
    };
    target.addEventListener("focus", onFocus);
    return () => target.removeEventListener("focus", onFocus);
  }

  /** Fetches the list unless it is loaded; never fails (a failure is kept in `error`). */
  load(): Promise<void> {
    return this.state.loaded ? Promise.resolve() : this.requestList();
  }

  reload(): Promise<void> {
    return this.requestList();
  }

  async get(id: string): Promise<Profile> {
    const profile = await getProfile(this.service(), id);
    this.remember(profile);
    return profile;
  }

  async create(values: ProfileFields): Promise<Profile> {
    const call = this.service();
    this.requireConsent();
    if (this.state.profiles.length >= MAX_PROFILES) {
      throw new ProfileRefusal("profiles.errors.limit", "Profile limit reached");
    }
    const profile = await createProfile(call, values);
    this.remember(profile);
    return profile;
  }

  async update(id: string, values: Partial<ProfileFields>): Promise<Profile> {
    const call = this.service();
    this.requireConsent();
    return this.changed(await updateProfile(call, id, values, this.revisionOf(id)));
  }

  async delete(id: string): Promise<void> {
    const call = this.service();
    await deleteProfile(call, id, this.revisionOf(id));
    this.set({
      profiles: this.state.profiles.filter((profile) => profile.id !== id),
      activeId: this.state.activeId === id ? null : this.state.activeId,
      details: Object.fromEntries(Object.entries(this.state.details).filter(([key]) => key !== id)),
    });
    // A list asked for before the deletion may still hold the profile: ask again after it.
    await this.listRequest;
    await this.reload();
  }

  async activate(id: string): Promise<Activation> {
    const call = this.service();
    const activation = await activateProfile(call, id, this.revisionOf(id));
    const activeId = activation.activeId ?? id;
    const flagged = <T extends ProfileSummary | Profile>(profile: T): T => ({
      ...profile,
      active: profile.id === activeId,
    });
    this.set({
      activeId,
      profiles: this.state.profiles.map(flagged),
      details: Object.fromEntries(Object.entries(this.state.details).map(([key, profile]) => [key, flagged(profile)])),
      facts: null,
    });
    const mode = activation.mode ?? this.known(activeId)?.mode;
    if (mode) this.options.onModeChanged?.(mode);
    return activation;
  }

  async uploadDocument(id: string, file: File, role: DocumentRole): Promise<Profile> {
    const call = this.service();
    this.requireConsent();
    const problem = uploadProblem(file, this.documentCount(id));
    if (problem) throw refusalOf(problem);
    return this.changed(await uploadDocument(call, id, { file, role, expectedRevision: this.revisionOf(id) }));
  }

  async deleteDocument(id: string, documentId: string): Promise<Profile> {
    const call = this.service();
    return this.changed(await deleteDocument(call, id, documentId, this.revisionOf(id)));
  }

  async loadFacts(): Promise<FactSheet> {
    return this.takeFacts(getFacts(this.service()));
  }

  async saveFacts(facts: Fact[]): Promise<FactSheet> {
    return this.takeFacts(saveFacts(this.service(), facts));
  }

  async extractFacts(): Promise<FactSheet> {
    return this.takeFacts(extractFacts(this.service()));
  }

  private service(): ServiceCall {
    if (!this.options.call) throw new Error(LOGIN_REQUIRED);
    return this.options.call;
  }

  private requireConsent(): void {
    if (!hasProfilesConsent()) throw consentRefusal();
  }

  private known(id: string): Profile | ProfileSummary | undefined {
    return this.state.details[id] ?? this.state.profiles.find((profile) => profile.id === id);
  }

  /** The revision a change is made on: that of the profile as opened here, else as listed. */
  private revisionOf(id: string): number {
    const revision = this.known(id)?.editRevision ?? 0;
    if (revision < 1) throw new BackendHttpError(428, "Profile upgrade required", "profile_upgrade_required");
    return revision;
  }

  private documentCount(id: string): number {
    return this.state.details[id]?.documents.length ?? this.known(id)?.documents ?? 0;
  }

  private requestList(): Promise<void> {
    this.listRequest ??= this.fetchList().finally(() => {
      this.listRequest = null;
    });
    return this.listRequest;
  }

  private async fetchList(): Promise<void> {
    this.set({ loading: true });
    try {
      const { profiles, activeId } = await listProfiles(this.service());
      const flagged = profiles.find((profile) => profile.active)?.id ?? null;
      this.set({ profiles, activeId: activeId ?? flagged, loaded: true, loading: false, error: null });
    } catch (error) {
      this.set({ loading: false, error: profileErrorKey(error) });
    }
  }

  /** Takes a profile the service answered into the list and the opened profiles. */
  private remember(profile: Profile): void {
    const summary = summaryOf(profile);
    const listed = this.state.profiles.some((entry) => entry.id === profile.id);
    this.set({
      profiles: listed
        ? this.state.profiles.map((entry) => (entry.id === profile.id ? summary : entry))
        : [...this.state.profiles, summary],
      details: { ...this.state.details, [profile.id]: profile },
    });
  }

  /** As remember; the active profile's facts may have changed with it. */
  private changed(profile: Profile): Profile {
    this.remember(profile);
    if (profile.id === this.state.activeId) this.set({ facts: null });
    return profile;
  }

  private async takeFacts(request: Promise<FactSheet>): Promise<FactSheet> {
    const facts = await request;
    this.set({ facts });
    return facts;
  }

  private set(change: Partial<ProfilesState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
