import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CURRENT_SESSION_KEY,
  extendCurrentSession,
  forgetCurrentSession,
  readCurrentSession,
  rememberCurrentSession,
} from "../currentSession";

const MINUTE = 60_000;

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-03-01T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("the current-session record", () => {
  it("is stored as {id, expiresAt} and reads as the id for 30 minutes", () => {
    rememberCurrentSession("s-1");
    expect(JSON.parse(localStorage.getItem(CURRENT_SESSION_KEY)!)).toEqual({
      id: "s-1",
      expiresAt: Date.parse("2025-03-01T10:30:00Z"),
    });
    vi.advanceTimersByTime(30 * MINUTE - 1);
    expect(readCurrentSession()).toBe("s-1");
    vi.advanceTimersByTime(1);
    expect(readCurrentSession()).toBeNull();
  });

  it("lives another 30 minutes from every final", () => {
    rememberCurrentSession("s-1");
    vi.advanceTimersByTime(20 * MINUTE);
    extendCurrentSession();
    vi.advanceTimersByTime(29 * MINUTE);
    expect(readCurrentSession()).toBe("s-1");
    vi.advanceTimersByTime(MINUTE);
    expect(readCurrentSession()).toBeNull();
  });

  it("is not created by a final after it was forgotten", () => {
    rememberCurrentSession("s-1");
    forgetCurrentSession();
    extendCurrentSession();
    expect(readCurrentSession()).toBeNull();
    expect(localStorage.getItem(CURRENT_SESSION_KEY)).toBeNull();
  });

  it.each([
    ["not JSON", "{"],
    ["no id", JSON.stringify({ expiresAt: Date.now() + MINUTE })],
    ["an empty id", JSON.stringify({ id: "", expiresAt: Date.now() + MINUTE })],
    ["no expiry", JSON.stringify({ id: "s-1" })],
    ["a text expiry", JSON.stringify({ id: "s-1", expiresAt: "2099-01-01" })],
  ])("reads as no session when it has %s", (_, stored) => {
    localStorage.setItem(CURRENT_SESSION_KEY, stored);
    expect(readCurrentSession()).toBeNull();
  });
});
