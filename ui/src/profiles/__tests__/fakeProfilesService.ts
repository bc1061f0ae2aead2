// The service's profile routes in memory, for tests: revisions checked as the
// service checks them, every request recorded, and the next answer of a route
// replaceable by a failure. Reached as the account's call or as a fetcher.
import type { ServiceCall } from "../../account";
import { BackendHttpError } from "../../service";

export type ServerDocument = {
  id: string;
  filename: string;
  role: string;
  status: string;
  pages: number | null;
  chars: number;
  createdAt: string;
};

export type ServerProfile = {
  id: string;
  editRevision?: number;
  name: string;
  mode: string;
  updatedAt: string;
  lastUsedAt: string | null;
  active: boolean;
  brief: string;
  about: string;
  them: string;
  documents: ServerDocument[];
  promptShare: number;
};

export type ServerFact = {
  id: string;
  statement: string;
  value: string | null;
  role: string | null;
  project: string | null;
  period: string | null;
  source_quote: string;
  status: string;
};

export type Recorded = { method: string; path: string; body: unknown };

type Answer = { status: number; body: unknown };

export const PROFILE_A = "5f0c6a4e-1b2d-4c3e-8f9a-0b1c2d3e4f5a";
export const PROFILE_B = "6a1d7b5f-2c3e-4d4f-9a0b-1c2d3e4f5a6b";

export function serverProfile(id: string, overrides: Partial<ServerProfile> = {}): ServerProfile {
  return {
    id,
    editRevision: 1,
    name: `Profile ${id.slice(0, 4)}`,
    mode: "general",
    updatedAt: "2026-03-01T10:00:00Z",
    lastUsedAt: null,
    active: false,
    brief: "",
    about: "",
    them: "",
    documents: [],
    promptShare: 1,
    ...overrides,
  };
}

export function serverDocument(id: string, overrides: Partial<ServerDocument> = {}): ServerDocument {
  return {
    id,
    filename: `${id}.pdf`,
    role: "material",
    status: "ready",
    pages: 2,
    chars: 1200,
    createdAt: "2026-03-01T10:00:00Z",
    ...overrides,
  };
}

const withoutKeys = (fields: Record<string, unknown>, ...keys: string[]) =>
  Object.fromEntries(Object.entries(fields).filter(([key]) => !keys.includes(key)));

const failure = (status: number, error: string, code?: string): Answer => ({ status, body: { error, code } });
const NOT_FOUND = failure(404, "Profile not found", "not_found");
const CONFLICT = failure(409, "Profile changed", "profile_conflict");

export function fakeProfilesService(profiles: ServerProfile[] = [], activeId: string | null = null) {
  const state = {
    profiles,
    activeId,
    facts: { facts: [] as ServerFact[], extractedAt: null as string | null, stale: false },
    /** Facts the extraction finds. */
    extracted: [] as ServerFact[],
    requests: [] as Recorded[],
  };
  const failures = new Map<string, Answer>();
  let created = 0;

  const find = (id: string) => state.profiles.find((profile) => profile.id === id);
  const summary = ({ id, editRevision, name, mode, updatedAt, lastUsedAt, active, documents }: ServerProfile) => ({
    id,
    editRevision,
    name,
    mode,
    updatedAt,
    lastUsedAt,
    active,
    documents: documents.length,
  });
  // A change made on the current revision moves it on; any other is refused.
  const revise = (profile: ServerProfile, expected: unknown, change: () => void): Answer => {
    if (expected !== profile.editRevision) return CONFLICT;
    change();
    profile.editRevision = (profile.editRevision ?? 0) + 1;
    return { status: 200, body: { profile } };
  };

  function route(method: string, path: string, query: URLSearchParams, body: unknown): Answer {
    const fields = (body ?? {}) as Record<string, unknown>;
    const expected = Number(query.get("expectedRevision"));
    if (path === "/api/profiles") {
      if (method === "GET")
        return { status: 200, body: { profiles: state.profiles.map(summary), activeId: state.activeId } };
      const values = withoutKeys(fields, "consent");
      const profile = serverProfile(`00000000-0000-4000-8000-00000000000${++created}`, values);
      state.profiles.push(profile);
      return { status: 201, body: { profile } };
    }
    if (path === "/api/context/facts") {
      if (method === "PUT") state.facts = { ...state.facts, facts: fields.facts as ServerFact[] };
      return { status: 200, body: state.facts };
    }
    if (path === "/api/context/facts/extract") {
      state.facts = { facts: state.extracted, extractedAt: "2026-03-02T09:00:00Z", stale: false };
      return { status: 200, body: state.facts };
    }
    const [, id, action, documentId] =
      /^\/api\/profiles\/([^/]+)(?:\/(activate|documents))?(?:\/(.+))?$/.exec(path) ?? [];
    const profile = id ? find(id) : undefined;
    if (!profile) return NOT_FOUND;
    if (action === "activate") {
      if (fields.expectedRevision !== profile.editRevision) return CONFLICT;
      state.activeId = profile.id;
      for (const entry of state.profiles) entry.active = entry === profile;
      return {
        status: 200,
        body: { activeId: profile.id, context: { cv: 10, jd: 20, knowledge: 0 }, promptShare: 1, mode: profile.mode },
      };
    }
    if (action === "documents" && method === "POST") {
      const form = body as FormData;
      const file = form.get("file") as File;
      const document = serverDocument(`d${profile.documents.length + 1}`, {
        filename: file.name,
        role: String(form.get("role")),
      });
      return revise(profile, Number(form.get("expectedRevision")), () => profile.documents.push(document));
    }
    if (action === "documents") {
      return revise(profile, expected, () => {
        profile.documents = profile.documents.filter((document) => document.id !== documentId);
      });
    }
    if (method === "GET") return { status: 200, body: { profile } };
    if (method === "PUT") {
      const values = withoutKeys(fields, "consent", "expectedRevision");
      return revise(profile, fields.expectedRevision, () => Object.assign(profile, values));
    }
    if (expected !== profile.editRevision) return CONFLICT;
    state.profiles = state.profiles.filter((entry) => entry !== profile);
    if (state.activeId === profile.id) state.activeId = null;
    return { status: 200, body: { deleted: true } };
  }

  function handle(method: string, target: string, body: unknown): Answer {
    const url = new URL(target, "http://service.test");
    const path = url.pathname;
    state.requests.push({ method, path: path + url.search, body });
    const key = `${method} ${path}`;
    const failed = failures.get(key);
    if (failed) {
      failures.delete(key);
      return failed;
    }
    return route(method, path, url.searchParams, body);
  }

  /** The account's call over this service. */
  const call: ServiceCall = async <T>(path: string, request: { method?: string; body?: unknown } = {}) => {
    const answer = handle(request.method ?? "GET", path, request.body);
    if (answer.status >= 400) {
      const { error, code } = answer.body as { error: string; code?: string };
      throw new BackendHttpError(answer.status, error, code);
    }
    return structuredClone(answer.body) as T;
  };

  /** A fetcher for a ServiceClient whose base is `base`. */
  const fetcher =
    (base: string) =>
    async (input: string, init: RequestInit = {}) => {
      if (input.endsWith("/api/me")) {
        return Response.json({ account: { id: "acc-1", email: null, created_at: "2026-01-01T00:00:00Z" } });
      }
      const body = typeof init.body === "string" ? (JSON.parse(init.body) as unknown) : init.body;
      const answer = handle(init.method ?? "GET", input.slice(base.length), body);
      return Response.json(answer.body, { status: answer.status });
    };

  return {
    state,
    call,
    fetcher,
    /** Answers the next request to this route (e.g. "PUT /api/profiles/…") with a failure. */
    failNext: (route: string, status: number, error: string, code?: string) =>
      failures.set(route, failure(status, error, code)),
    /** The recorded requests of one method, as "METHOD path". */
    sent: (method?: string) =>
      state.requests.filter((request) => !method || request.method === method).map((r) => `${r.method} ${r.path}`),
  };
}
