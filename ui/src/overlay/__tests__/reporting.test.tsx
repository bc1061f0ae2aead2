import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NativePort } from "../../shell/bridge";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { interactiveRegions, type OverlayLayout, readLayout, wantedOverlaySize } from "../layout";
import { useOverlayFocus } from "../useOverlayFocus";
import { CLICK_THROUGH_KEY, useAfterFirstPaint, useOverlayReporting } from "../useOverlayReporting";

function nativeSide() {
  const answered = () => null;
  const { transport, port } = fakeNative({
    set_overlay_size: answered,
    set_interactive_regions: answered,
    set_click_through_mode: answered,
    grab_overlay_key: answered,
  });
  return { port, take: () => transport.calls.splice(0) };
}

function box(left: number, top: number, width: number, height: number): DOMRect {
  return {
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
    toJSON: () => ({}),
  } as DOMRect;
}

function placeAt(element: Element, rect: DOMRect) {
  element.getBoundingClientRect = () => rect;
}

function Reported({ port }: { port: NativePort }) {
  const root = useRef<HTMLDivElement>(null);
  useOverlayReporting(root, port);
  useOverlayFocus(port);
  return (
    <div ref={root} data-testid="root">
      <div data-testid="panel">
        <input data-testid="field" />
        <span data-testid="label">ready</span>
      </div>
    </div>
  );
}

const layout = (over: Partial<OverlayLayout>): OverlayLayout => ({
  view: "panel",
  expanded: false,
  hintBottom: 0,
  panelBottom: 56,
  popoverBottom: null,
  screenHeight: 1080,
  ...over,
});

describe("the size the overlay window asks for", () => {
  it.each([
    ["collapsed", layout({}), { width: 360, height: 56 }],
    ["collapsed with an open popover", layout({ popoverBottom: 200 }), { width: 360, height: 208 }],
    ["expanded with a short hint", layout({ expanded: true, hintBottom: 120 }), { width: 360, height: 232 }],
    ["expanded with a long hint", layout({ expanded: true, hintBottom: 410.4 }), { width: 360, height: 410 }],
    [
      "expanded, popover lower than the hint",
      layout({ expanded: true, hintBottom: 300, popoverBottom: 380 }),
      { width: 360, height: 388 },
    ],
    [
      "compact code view",
      layout({ view: "compact-code", panelBottom: 300, popoverBottom: 500 }),
      { width: 560, height: 300 },
    ],
    ["compact code view, short panel", layout({ view: "compact-code", panelBottom: 100 }), { width: 560, height: 232 }],
    ["wide view", layout({ view: "wide" }), { width: 560, height: 560 }],
    ["wide view with a tall popover", layout({ view: "wide", popoverBottom: 700 }), { width: 560, height: 708 }],
    [
      "capped at 92 % of the screen",
      layout({ view: "wide", popoverBottom: 900, screenHeight: 800 }),
      { width: 560, height: 736 },
    ],
  ])("%s", (_, given, wanted) => {
    expect(wantedOverlaySize(given)).toEqual(wanted);
  });
});

describe("the layout read from the page", () => {
  it("counts a hint part's bottom margin, so the window does not cut the panel at its last line", () => {
    const { container } = render(
      <div>
        <div data-overlay-expanded="true">
          <div data-overlay-part="hint" style={{ marginBottom: "12px" }} />
        </div>
      </div>,
    );
    placeAt(container.querySelector("[data-overlay-part=hint]")!, box(0, 100, 360, 200.4));
    expect(readLayout(container.firstElementChild!)).toMatchObject({ expanded: true, hintBottom: 312.4 });
    cleanup();
  });
});

describe("interactive regions", () => {
  it("cover each box in whole pixels and leave empty boxes out", () => {
    expect(
      interactiveRegions([
        box(0.6, 0.4, 359.2, 55.2),
        box(10, 60, 0, 40),
        box(200.5, 62, 150, 0),
        box(120.2, 62.7, 240, 100.1),
      ]),
    ).toEqual([
      { x: 0, y: 0, w: 360, h: 56 },
      { x: 120, y: 62, w: 241, h: 101 },
    ]);
  });
});

describe("overlay reporting", () => {
  beforeEach(() => {
    localStorage.clear();
    Object.defineProperty(window.screen, "height", { value: 1080, configurable: true });
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
    });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  async function mount() {
    const native = nativeSide();
    const view = render(<Reported port={native.port} />);
    placeAt(view.getByTestId("panel"), box(0, 0, 360, 56));
    return { ...native, view };
  }

  // Lets the mutation observer run, then the animation frame it asked for.
  async function nextFrame() {
    await act(async () => {
      await Promise.resolve();
      vi.advanceTimersToNextFrame();
    });
  }

  it("sends the size once and nothing for a change that leaves the layout as it was; no regions without native click-through", async () => {
    const { view, take } = await mount();
    await nextFrame();
    expect(take()).toEqual([{ cmd: "set_overlay_size", args: { width: 360, height: 56 } }]);

    view.getByTestId("label").textContent = "listening";
    view.getByTestId("label").setAttribute("style", "color: red");
    window.dispatchEvent(new Event("resize"));
    await nextFrame();
    expect(take()).toEqual([]);
    view.unmount();
    expect(take()).toEqual([]);
  });

  it("in native click-through mode reports the panel and popovers, re-measures a new popover as it grows, and switches off on unmount", async () => {
    localStorage.setItem(CLICK_THROUGH_KEY, "native");
    const { view, take } = await mount();
    await nextFrame();
    expect(take()).toEqual([
      { cmd: "set_click_through_mode", args: { mode: "native" } },
      { cmd: "set_overlay_size", args: { width: 360, height: 56 } },
      { cmd: "set_interactive_regions", args: { regions: [{ x: 0, y: 0, w: 360, h: 56 }] } },
    ]);
    view.getByTestId("label").textContent = "listening";
    await nextFrame();
    expect(take()).toEqual([]);

    const popover = document.createElement("div");
    popover.setAttribute("data-overlay-popover", "");
    placeAt(popover, box(120, 62, 240, 100));
    view.getByTestId("root").appendChild(popover);
    await nextFrame();
    expect(take()).toEqual([
      { cmd: "set_overlay_size", args: { width: 360, height: 170 } },
      {
        cmd: "set_interactive_regions",
        args: {
          regions: [
            { x: 0, y: 0, w: 360, h: 56 },
            { x: 120, y: 62, w: 240, h: 100 },
          ],
        },
      },
    ]);

    // The popover finishes opening after the first re-measure: the later ones catch it.
    await act(async () => vi.advanceTimersByTime(60));
    expect(take()).toEqual([]);
    placeAt(popover, box(120, 62, 240, 180));
    await act(async () => vi.advanceTimersByTime(100));
    expect(take().map((call) => call.args)).toEqual([
      { width: 360, height: 250 },
      {
        regions: [
          { x: 0, y: 0, w: 360, h: 56 },
          { x: 120, y: 62, w: 240, h: 180 },
        ],
      },
    ]);
    await act(async () => vi.advanceTimersByTime(200));
    expect(take()).toEqual([]);

    view.unmount();
    expect(take()).toEqual([{ cmd: "set_click_through_mode", args: { mode: "off" } }]);
  });

  it("runs what waits for the first frame once it is painted, and nothing when unmounted before it", async () => {
    const painted = vi.fn();
    function Painted() {
      useAfterFirstPaint(painted);
      return null;
    }
    const view = render(<Painted />);
    await nextFrame();
    expect(painted).not.toHaveBeenCalled();
    await nextFrame();
    await nextFrame();
    view.rerender(<Painted />);
    await nextFrame();
    expect(painted).toHaveBeenCalledTimes(1);
    view.unmount();

    const early = vi.fn();
    function Unmounted() {
      useAfterFirstPaint(early);
      return null;
    }
    render(<Unmounted />).unmount();
    await nextFrame();
    await nextFrame();
    expect(early).not.toHaveBeenCalled();
  });

  it("takes the keyboard for a field pressed in the panel, and again when it gains focus right after", async () => {
    const { view, take } = await mount();
    await nextFrame();
    take();
    const field = view.getByTestId("field");

    await act(async () => {
      field.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    });
    expect(document.activeElement).toBe(field);
    expect(take().map((call) => call.cmd)).toEqual(["grab_overlay_key", "grab_overlay_key"]);

    field.blur();
    await act(async () => vi.advanceTimersByTime(600));
    field.focus();
    view.getByTestId("label").dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(take()).toEqual([]);
  });
});
