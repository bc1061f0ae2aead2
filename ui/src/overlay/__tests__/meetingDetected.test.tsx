import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { useMeetingDetected } from "../useMeetingDetected";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("invites the user to listen for half a minute after a call was noticed, unless already capturing", () => {
  const { transport, port } = fakeNative({});
  const { result, rerender } = renderHook(({ capturing }) => useMeetingDetected(port, capturing), {
    initialProps: { capturing: false },
  });
  act(() => transport.emit("meeting-detected", null));
  expect(result.current).toBe(true);
  rerender({ capturing: true });
  expect(result.current).toBe(false);
  rerender({ capturing: false });
  act(() => void vi.advanceTimersByTime(29_999));
  expect(result.current).toBe(true);
  act(() => void vi.advanceTimersByTime(1));
  expect(result.current).toBe(false);
});
