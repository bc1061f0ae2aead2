import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountProvider } from "../../account";
import { createI18n } from "../../i18n";
import { ServiceClient } from "../../service";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import type { ScreenTaskInput } from "../screenTaskManager";
import { stitchFrames } from "../stitch";
import { useScreenShots } from "../useScreenShots";

vi.mock("../stitch", () => ({ stitchFrames: vi.fn() }));
const stitched = vi.mocked(stitchFrames);

const BASE = "http://127.0.0.1:8787/api/v2/companion";
const ACCOUNT = { id: "acc-1", email: "ada@example.org", created_at: "2026-01-01T00:00:00Z" };
const frame = (n: number) => `data:image/png;base64,RlJBTUU${n}`;

async function mount(handlers: Handlers = {}) {
  const storage = fakeSecureStorage(null, ACCOUNT);
  const { transport, port } = fakeNative({
    ...storage.handlers,
    "plugin:event|emit_to": () => null,
    ...handlers,
  });
  const client = new ServiceClient(async () => new Response("{}"), BASE, "0.1.7");
  const shots: ScreenTaskInput[] = [];
  const wrapper = ({ children }: { children: ReactNode }) => (
    <I18nextProvider i18n={createI18n("en")}>
      <AccountProvider port={port} client={client}>
        {children}
      </AccountProvider>
    </I18nextProvider>
  );
  let hook!: ReturnType<typeof renderHook<ReturnType<typeof useScreenShots>, unknown>>;
  await act(async () => {
    hook = renderHook(() => useScreenShots(port, (shot) => shots.push(shot)), { wrapper });
  });
  const captured = (payload: Record<string, unknown>) =>
    act(async () => transport.emit("screen-task-captured", { style: "code", comment: "", ...payload }));
  /** The frames the picker was last shown as held. */
  const trayShown = () => transport.argsOf("plugin:event|emit_to").at(-1)?.payload;
  return { hook, shots, captured, transport, trayShown };
}

beforeEach(() => stitched.mockReset());
afterEach(() => vi.useRealTimers());

describe("frames of one task", () => {
  it("holds two frames and stitches them above the last into one task of three frames", async () => {
    stitched.mockResolvedValue({ image: "data:image/jpeg;base64,U1RJVENI", tops: [0, 0.3, 0.6] });
    const { hook, shots, captured, transport, trayShown } = await mount();
    await act(async () => transport.emit("shot-tray-request", { label: "picker-0" }));
    await captured({ image: frame(1), collect: true });
    await captured({ image: frame(2), collect: true });
    expect(hook.result.current.held).toBe(2);
    expect(trayShown()).toEqual({ images: [frame(1), frame(2)] });

    await captured({ image: frame(3), comment: "fix the off-by-one" });
    expect(stitched).toHaveBeenCalledWith([frame(1), frame(2), frame(3)]);
    expect(shots).toEqual([
      {
        image: "data:image/jpeg;base64,U1RJVENI",
        comment: "fix the off-by-one",
        framesNote: "The task spans 3 frames:",
        style: "code",
        collect: false,
        frameCount: 3,
      },
    ]);
    expect(hook.result.current.held).toBe(0);
  });

  it("refuses a third held frame, saying the tray is full", async () => {
    const { hook, shots, captured } = await mount();
    for (const n of [1, 2, 3]) await captured({ image: frame(n), collect: true });
    expect(hook.result.current.held).toBe(2);
    expect(hook.result.current.notice).toEqual({ key: "overlay.hint.shot.trayFull", values: { max: 3 } });
    expect(shots).toEqual([]);
  });

  it("puts the frames back when they cannot be stitched, and sends nothing", async () => {
    let fail!: (error: Error) => void;
    stitched.mockReturnValueOnce(new Promise((_, reject) => (fail = reject)));
    const { hook, shots, captured } = await mount();
    await captured({ image: frame(1), collect: true });
    await captured({ image: frame(2) });
    await act(async () => fail(new Error("the frames could not be encoded")));
    expect(shots).toEqual([]);
    expect(hook.result.current.held).toBe(1);
    expect(hook.result.current.notice).toEqual({ key: "overlay.hint.shot.stitchFailed" });
  });

  it("drops a stitch overtaken by a newer capture", async () => {
    let finish!: (value: { image: string; tops: number[] }) => void;
    stitched.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    const { shots, captured } = await mount();
    await captured({ image: frame(1), collect: true });
    await captured({ image: frame(2) });
    await captured({ image: frame(3), comment: "newer" });
    await act(async () => finish({ image: "data:image/jpeg;base64,T0xE", tops: [0, 0.5] }));
    expect(shots.map((shot) => [shot.comment, shot.frameCount])).toEqual([["newer", 1]]);
  });
});

describe("starting the pickers", () => {
  it.each([
    ["no_previous_region", { key: "overlay.hint.shot.repeatNoRegion", values: { shortcut: "Ctrl+Shift+S" } }],
    ["display_changed: the screen is gone", { key: "overlay.hint.shot.repeatDisplayChanged" }],
    ["permission denied", { key: "overlay.hint.shot.permissionStatus" }],
    ["the picker window failed", { key: "overlay.hint.shot.openFailedStatus" }],
  ])("tells why a repeat failed: %s", async (message, notice) => {
    const { hook } = await mount({
      repeat_screen_task: () => {
        throw new Error(message);
      },
    });
    await act(async () => hook.result.current.repeatScreenTask());
    expect(hook.result.current.notice).toEqual(notice);
  });

  it("answers the shortcut and forgets its notice after a while", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { hook, transport } = await mount({
      start_screen_task: () => {
        throw new Error("boom");
      },
    });
    await act(async () => transport.emit("custom-shortcut-triggered", { action: "screen_task" }));
    expect(transport.argsOf("start_screen_task")).toHaveLength(1);
    expect(hook.result.current.notice).toEqual({ key: "overlay.hint.shot.openFailedStatus" });
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(hook.result.current.notice).toBeNull();
  });
});
