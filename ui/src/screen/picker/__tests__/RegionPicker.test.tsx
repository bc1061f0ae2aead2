import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../../i18n";
import { installBridge } from "../../../shell/bridge";
import { fakeNative, type Handlers } from "../../../shell/testing/fakeTransport";
import { RegionPicker } from "../../RegionPicker";

const MONITOR = 1;
const FRAME_A = "data:image/png;base64,AAAA";
const FRAME_B = "data:image/png;base64,BBBB";

async function openPicker(handlers: Handlers = {}) {
  const { transport, port } = fakeNative(
    {
      "plugin:event|emit_to": () => null,
      finish_screen_task: () => null,
      close_overlay_window: () => null,
      ...handlers,
    },
    `capture-overlay-${MONITOR}`,
  );
  installBridge(port);
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <RegionPicker monitorIndex={MONITOR} />
      </I18nextProvider>,
    );
  });
  return transport;
}

const surface = () => screen.getByTestId("region-picker");
const comment = () => screen.getByPlaceholderText("What should I do? (optional)");

function drag(from: [number, number], to: [number, number]) {
  fireEvent.mouseDown(surface(), { button: 0, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(surface(), { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(surface(), { button: 0, clientX: to[0], clientY: to[1] });
}

/** Enter with nothing selected: the whole screen. */
const pickWholeScreen = () => fireEvent.keyDown(surface(), { key: "Enter" });

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("devicePixelRatio", 1.5);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("picking a region", () => {
  it("takes the keys as soon as it opens", async () => {
    await openPicker();
    expect(document.activeElement).toBe(surface());
    expect(screen.getByText("Select the area with the task")).toBeTruthy();
  });

  it("solves a region dragged up and to the left in device pixels, with the trimmed comment and chosen style", async () => {
    const transport = await openPicker();
    drag([301, 171], [100, 50]);
    expect(screen.getByText("302 × 182")).toBeTruthy();

    fireEvent.change(comment(), { target: { value: "  what does it print?  " } });
    fireEvent.change(screen.getByRole("combobox", { name: "How to answer" }), { target: { value: "code" } });
    fireEvent.click(screen.getByRole("button", { name: "Solve" }));

    await waitFor(() =>
      expect(transport.argsOf("finish_screen_task")).toEqual([
        {
          coords: { x: 150, y: 75, width: 302, height: 182 },
          monitorIndex: MONITOR,
          comment: "what does it print?",
          style: "code",
          collect: false,
        },
      ]),
    );
    expect(localStorage.getItem("quillora_shot_style")).toBe("code");
  });

  it("cancels a drag under 12 px and keeps picking", async () => {
    await openPicker();
    drag([100, 100], [111, 300]);
    expect(screen.queryByTestId("picker-composer")).toBeNull();
    expect(screen.getByText("Select the area with the task")).toBeTruthy();
  });

  it.each([
    ["nothing remembered", null, "detailed"],
    ["a remembered style", "brief", "brief"],
    ["an unknown remembered style", "loud", "detailed"],
  ])("sends the whole screen on Enter with %s", async (_, stored, style) => {
    if (stored) localStorage.setItem("quillora_shot_style", stored);
    const transport = await openPicker();
    pickWholeScreen();
    expect(screen.getByText("Full screen")).toBeTruthy();
    fireEvent.keyDown(comment(), { key: "Enter" });
    await waitFor(() =>
      expect(transport.argsOf("finish_screen_task")).toEqual([
        { coords: null, monitorIndex: MONITOR, comment: "", style, collect: false },
      ]),
    );
  });

  it.each([
    ["Shift+Enter in the comment", () => fireEvent.keyDown(comment(), { key: "Enter", shiftKey: true })],
    ["the add frame button", () => fireEvent.click(screen.getByRole("button", { name: "Add frame" }))],
  ])("holds the frame in the tray with %s", async (_, collect) => {
    const transport = await openPicker();
    drag([10, 10], [60, 60]);
    collect();
    await waitFor(() => expect(transport.argsOf("finish_screen_task")).toMatchObject([{ collect: true }]));
  });

  it("sends one request however often it is submitted", async () => {
    const transport = await openPicker();
    pickWholeScreen();
    fireEvent.keyDown(comment(), { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "Solve" }));
    await waitFor(() => expect(transport.argsOf("finish_screen_task")).toHaveLength(1));
  });

  it("closes itself when the native side refuses the region", async () => {
    const transport = await openPicker({
      finish_screen_task: () => Promise.reject("display_changed"),
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    pickWholeScreen();
    fireEvent.keyDown(comment(), { key: "Enter" });
    await waitFor(() => expect(transport.argsOf("close_overlay_window")).toHaveLength(1));
  });

  it.each([
    ["while picking", () => surface()],
    ["from the comment of an open composer", () => (pickWholeScreen(), comment())],
  ])("closes the window on Escape %s", async (_, target) => {
    const transport = await openPicker();
    fireEvent.keyDown(target(), { key: "Escape" });
    await waitFor(() => expect(transport.argsOf("close_overlay_window")).toHaveLength(1));
    expect(transport.argsOf("finish_screen_task")).toEqual([]);
  });
});

describe("the held frames", () => {
  it("asks the main window for them and lets each be removed, or all cleared", async () => {
    const transport = await openPicker();
    expect(transport.argsOf("plugin:event|emit_to")).toEqual([
      { target: "main", event: "shot-tray-request", payload: { label: "capture-overlay-1" } },
    ]);
    act(() => transport.emit("shot-tray", { images: [FRAME_A, FRAME_B] }));
    pickWholeScreen();

    expect(screen.getByText("Frames: 2 of 3")).toBeTruthy();
    expect(screen.getAllByRole("img").map((image) => image.getAttribute("src"))).toEqual([FRAME_A, FRAME_B]);
    expect(screen.queryByRole("button", { name: "Add frame" })).toBeNull();
    fireEvent.keyDown(comment(), { key: "Enter", shiftKey: true });

    fireEvent.click(screen.getAllByRole("button", { name: "Remove frame" })[0]!);
    expect(screen.getByRole("img", { name: "Frame 1" }).getAttribute("src")).toBe(FRAME_B);
    expect(screen.getByRole("button", { name: "Add frame" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Clear frames" }));
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByRole("button", { name: "Solve" })).toBeTruthy();

    await waitFor(() =>
      expect(transport.argsOf("plugin:event|emit_to").slice(1)).toEqual([
        { target: "main", event: "shot-tray-remove", payload: { index: 0 } },
        { target: "main", event: "shot-tray-clear", payload: {} },
      ]),
    );
    expect(transport.argsOf("finish_screen_task")).toEqual([]);
  });

  it("solves from the frames with the submit button named for them", async () => {
    const transport = await openPicker();
    act(() => transport.emit("shot-tray", { images: [FRAME_A] }));
    drag([10, 10], [60, 60]);
    fireEvent.click(screen.getByRole("button", { name: "Solve from frames" }));
    await waitFor(() => expect(transport.argsOf("finish_screen_task")).toMatchObject([{ collect: false }]));
  });

  it("shows none when the main window cannot be reached", async () => {
    const transport = await openPicker({ "plugin:event|emit_to": () => Promise.reject("no such window") });
    act(() => transport.emit("shot-tray", { images: [FRAME_A] }));
    pickWholeScreen();
    fireEvent.click(screen.getByRole("button", { name: "Remove frame" }));
    await waitFor(() => expect(screen.queryByRole("img")).toBeNull());
    expect(screen.getByRole("button", { name: "Solve" })).toBeTruthy();
  });
});
