import { describe, expect, it } from "vitest";
import {
  BackendHttpError,
  isProfileUpgradeRequired,
  isRateLimited,
  isRetryable,
  isUpdateRequired,
  sameAccount,
  ServiceClient,
} from "../client";

function fakeFetch(status: number, body: string) {
  const requests: { url: string; init?: RequestInit }[] = [];
  const fetcher = async (url: string, init?: RequestInit) => {
    requests.push({ url, init });
    return new Response(body, { status, headers: { "Content-Type": "application/json" } });
  };
  return { fetcher, requests };
}

const key = (claims: object) =>
  `h.${btoa(JSON.stringify(claims)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_")}.s`;

describe("the service client", () => {
  it("sends the key as Bearer, the version and JSON bodies to the base URL", async () => {
    const { fetcher, requests } = fakeFetch(200, '{"ok":true}');
    const client = new ServiceClient(fetcher, "http://127.0.0.1:8787/api/v2/companion", "0.1.7");
    expect(await client.json("/api/sessions", { method: "POST", body: { mode: "coding" }, key: "k1" })).toEqual({
      ok: true,
    });
    const [{ url, init }] = requests;
    expect(url).toBe("http://127.0.0.1:8787/api/v2/companion/api/sessions");
    expect(init?.method).toBe("POST");
    expect(init?.headers).toEqual({
      "X-Client-Version": "0.1.7",
      Authorization: "Bearer k1",
      "Content-Type": "application/json",
    });
    expect(init?.body).toBe('{"mode":"coding"}');
  });

  it("sends a form (a file upload) as it is, leaving its multipart type to the browser", async () => {
    const { fetcher, requests } = fakeFetch(201, "{}");
    const client = new ServiceClient(fetcher, "http://127.0.0.1:8787/api/v2/companion", "0.1.7");
    const form = new FormData();
    form.append("role", "about_me");
    await client.json("/api/profiles/p1/documents", { method: "POST", body: form, key: "k1" });
    expect(requests[0].init?.body).toBe(form);
    expect(requests[0].init?.headers).not.toHaveProperty("Content-Type");
  });

  it("turns a refusal into a BackendHttpError with the service's text and code", async () => {
    const cases: [number, string, string, string | undefined][] = [
      [401, '{"error":"Access key expired","code":"token_expired"}', "Access key expired", "token_expired"],
      [
        426,
        '{"error":"client_update_required","code":"client_update_required"}',
        "client_update_required",
        "client_update_required",
      ],
      [502, "<html>bad gateway</html>", "Request failed", undefined],
    ];
    for (const [status, body, message, code] of cases) {
      const client = new ServiceClient(fakeFetch(status, body).fetcher, "http://x", "0.1.7");
      const error = await client.json("/api/me").catch((e: unknown) => e);
      expect(error).toBeInstanceOf(BackendHttpError);
      expect(error).toMatchObject({ status, message, code });
    }
  });

  it("reads what an error means", () => {
    expect(isUpdateRequired(new BackendHttpError(426, "x"))).toBe(true);
    expect(isUpdateRequired(new BackendHttpError(400, "x", "client_update_required"))).toBe(true);
    expect(isProfileUpgradeRequired(new BackendHttpError(428, "x", "profile_upgrade_required"))).toBe(true);
    expect(isProfileUpgradeRequired(new BackendHttpError(428, "x"))).toBe(false);
    expect(isRateLimited(new BackendHttpError(429, "x"))).toBe(true);
    expect(isRetryable(new BackendHttpError(503, "x"))).toBe(true);
    expect(isRetryable(new Error("offline"))).toBe(false);
  });
});

describe("same account", () => {
  it("holds for equal keys and for three-part keys with the same subject", () => {
    const cases: [string | null, string | null, boolean][] = [
      ["plain", "plain", true],
      ["plain", "other", false],
      [key({ sub: "acc-1", exp: 1 }), key({ sub: "acc-1", exp: 2 }), true],
      [key({ sub: "acc-1" }), key({ sub: "acc-2" }), false],
      [key({ sub: "", exp: 1 }), key({ sub: "", exp: 2 }), false],
      [key({ exp: 1 }), key({ exp: 2 }), false],
      ["a.!!!.c", "a.!!!.d", false],
      [null, "plain", false],
    ];
    for (const [a, b, same] of cases) expect(sameAccount(a, b), `${a} ${b}`).toBe(same);
  });
});
