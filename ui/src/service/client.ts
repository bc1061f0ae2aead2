// Calls to the Quillora service: JSON over the native HTTP client, with the
// access key as a Bearer credential and the program version in
// "X-Client-Version". A non-2xx answer becomes a BackendHttpError carrying the
// service's {error, code}.
import { nativePort } from "../shell/bridge";

export const SERVICE_BASE_URL = __SERVICE_BASE_URL__.replace(/\/+$/, "");
export const CLIENT_VERSION = __APP_VERSION__;

export class BackendHttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly code?: string,
  ) {
    super(message);
    this.name = "BackendHttpError";
  }
}

export const isUnauthorized = (error: unknown) => error instanceof BackendHttpError && error.status === 401;
export const isUpdateRequired = (error: unknown) =>
  error instanceof BackendHttpError && (error.status === 426 || error.code === "client_update_required");
export const isProfileUpgradeRequired = (error: unknown) =>
  error instanceof BackendHttpError && error.status === 428 && error.code === "profile_upgrade_required";
export const isRateLimited = (error: unknown) => error instanceof BackendHttpError && error.status === 429;
export const isRetryable = (error: unknown) => error instanceof BackendHttpError && error.status >= 500;

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export type ServiceRequest = {
  method?: string;
  body?: unknown;
  key?: string | null;
  signal?: AbortSignal;
  headers?: Record<string, string>;
};

export class ServiceClient {
  constructor(
    private readonly fetcher: FetchLike = (input, init) => nativePort.fetch(input, init),
    readonly baseUrl = SERVICE_BASE_URL,
    private readonly version = CLIENT_VERSION,
  ) {}

  url(path: string): string {
    return this.baseUrl + path;
  }

  /** The raw response of a request (for streamed bodies); throws BackendHttpError on non-2xx. */
  async send(
    path: string,
    { method = "GET", body, key, signal, headers: extra }: ServiceRequest = {},
  ): Promise<Response> {
    const headers: Record<string, string> = { ...extra, "X-Client-Version": this.version };
    if (key) headers.Authorization = `Bearer ${key}`;
    // A form (a file upload) goes as it is: the browser writes its multipart type and boundary.
    const form = body instanceof FormData;
    if (body !== undefined && !form) headers["Content-Type"] = "application/json";
    const response = await this.fetcher(this.url(path), {
      method,
      headers,
      body: form ? body : body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
    if (!response.ok) throw await errorOf(response);
    return response;
  }

  async json<T>(path: string, request: ServiceRequest = {}): Promise<T> {
    const response = await this.send(path, request);
    return (await response.json()) as T;
  }
}

async function errorOf(response: Response): Promise<BackendHttpError> {
  try {
    const body = (await response.json()) as { error?: unknown; code?: unknown };
    const message = typeof body.error === "string" && body.error ? body.error : "Request failed";
    return new BackendHttpError(response.status, message, typeof body.code === "string" ? body.code : undefined);
  } catch {
    return new BackendHttpError(response.status, "Request failed");
  }
}

export type ServiceAccount = { id: string; email: string | null; created_at: string };
export type KeyAnswer = { license_key: string; account: ServiceAccount; expires_in?: number };

/** The account calls of the service. */
export const accountApi = (client: ServiceClient) => ({
  login: (email: string, password: string) =>
    client.json<KeyAnswer>("/api/auth/login", { method: "POST", body: { email, password } }),
  register: (email: string, password: string) =>
    client.json<KeyAnswer>("/api/auth/register", { method: "POST", body: { email, password } }),
  refresh: (key: string) => client.json<KeyAnswer>("/api/auth/refresh", { method: "POST", body: {}, key }),
  me: (key: string) => client.json<{ account: ServiceAccount; verified: boolean }>("/api/me", { key }),
  resendVerification: (key: string) =>
    client.json<{ sent: boolean; verified?: boolean }>("/api/auth/resend-verification", {
      method: "POST",
      body: {},
      key,
    }),
});

/** Whether two access keys belong to the same account: equal, or three-part keys with the same `sub`. */
export function sameAccount(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  if (a === b) return true;
  const subA = subjectOf(a);
  return subA !== null && subA === subjectOf(b);
}

function subjectOf(key: string): string | null {
  const parts = key.split(".");
  if (parts.length !== 3) return null;
  try {
    const base64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    const claims = JSON.parse(atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4))) as { sub?: unknown };
    return typeof claims.sub === "string" && claims.sub ? claims.sub : null;
  } catch {
    return null;
  }
}
