import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../i18n";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { DEFAULT_SHORTCUTS, defaultBindings, SHORTCUTS_KEY, type ShortcutBinding } from "../bindings";
import { ShortcutsPage } from "../ShortcutsPage";

type Bindings = Record<string, ShortcutBinding>;

// A native side that takes every valid-looking key and registers whatever it is given.
function nativeSide(handlers: Handlers = {}) {
  let registered: Record<string, string> = { ...DEFAULT_SHORTCUTS };
  const native = fakeNative({
    get_registered_shortcuts: () => registered,
    validate_shortcut_key: () => true,
    update_shortcuts: ({ config }) => {
      registered = Object.fromEntries(
        Object.entries(config.bindings)
          .filter(([, binding]) => binding.enabled)
          .map(([action, binding]) => [action, binding.key]),
      );
      return null;
    },
    ...handlers,
  });
  return native;
}

async function mount(handlers: Handlers = {}) {
  const native = nativeSide(handlers);
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <ShortcutsPage port={native.port} />
      </I18nextProvider>,
    );
  });
  return native.transport;
}

const row = (action: string) => within(screen.getByTestId(`shortcut-${action}`));
const storedBindings = () =>
  (JSON.parse(localStorage.getItem(SHORTCUTS_KEY) ?? "null") as { bindings: Bindings }).bindings;
const store = (bindings: Bindings) => localStorage.setItem(SHORTCUTS_KEY, JSON.stringify({ bindings }));
const saveButton = () => screen.getByRole("button", { name: "Save shortcut" });

async function record(action: string, keys: Partial<KeyboardEventInit>) {
  fireEvent.click(row(action).getByRole("button", { name: "Change" }));
  await act(async () => {
    fireEvent.keyDown(window, { ctrlKey: false, ...keys });
  });
}

describe("the shortcuts page", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("lists every action with its combination and switch", async () => {
    await mount();
    expect(row("toggle_window").getByText("Show or hide the panel")).toBeTruthy();
    expect(row("toggle_window").getByText("Ctrl+Shift+Space")).toBeTruthy();
    expect(row("open_settings").getByText("Ctrl+Comma")).toBeTruthy();
    expect((row("history_prev").getByRole("switch", { name: "Previous answer" }) as HTMLInputElement).checked).toBe(
      true,
    );
  });

  it("records a combination, has the native side check it, and saves it for every window and the hotkeys", async () => {
    const transport = await mount();
    await record("screen_task", { code: "ControlLeft", key: "Control", ctrlKey: true });
    expect(screen.getByText(/Waiting for keys/)).toBeTruthy();
    await record("screen_task", { code: "KeyK", key: "k", ctrlKey: true, altKey: true });

    expect(screen.getByTestId("recorded-shortcut").textContent).toBe("Recorded: Ctrl+Alt+K");
    expect(transport.argsOf("validate_shortcut_key")).toEqual([{ key: "ctrl+alt+k" }]);
    await waitFor(() => expect((saveButton() as HTMLButtonElement).disabled).toBe(false));
    await act(async () => fireEvent.click(saveButton()));

    const expected = { ...defaultBindings(), screen_task: { action: "screen_task", key: "ctrl+alt+k", enabled: true } };
    expect(transport.argsOf("update_shortcuts")).toEqual([{ config: { bindings: expected } }]);
    expect(storedBindings()).toEqual(expected);
    expect(row("screen_task").getByText("Ctrl+Alt+K")).toBeTruthy();
    expect(screen.queryByTestId("shortcut-recorder")).toBeNull();
  });

  it.each([
    ["a letter alone", { code: "KeyA", key: "a" }, "Use a modifier plus a regular key"],
    ["control plus a key no rule knows", { code: "Home", key: "Home", ctrlKey: true }, "That combination won't work"],
    [
      "another action's combination",
      { code: "KeyC", key: "C", ctrlKey: true, shiftKey: true },
      "already used by: Show code",
    ],
  ])("refuses %s without asking the native side", async (_, keys, message) => {
    const transport = await mount();
    await record("screen_task", keys);
    expect(screen.getByRole("alert").textContent).toContain(message);
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    expect(transport.argsOf("validate_shortcut_key")).toEqual([]);
  });

  it.each([
    ["refuses", () => false, "The system doesn't allow this combination"],
    ["cannot answer", () => Promise.reject(new Error("channel closed")), "Couldn't check the combination"],
  ])("shows when the native side %s a combination, and does not save it", async (_, validate, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount({ validate_shortcut_key: validate });
    await record("ask_now", { code: "KeyQ", key: "q", altKey: true });
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it("never shows the native answer for a combination pressed before the current one", async () => {
    let refuseFirst: (accepted: boolean) => void = () => {};
    const first = new Promise<boolean>((resolve) => (refuseFirst = resolve));
    await mount({ validate_shortcut_key: ({ key }) => (key === "alt+q" ? first : true) });
    await record("ask_now", { code: "KeyQ", key: "q", altKey: true });
    await act(async () => {
      fireEvent.keyDown(window, { code: "KeyW", key: "w", altKey: true });
    });
    await waitFor(() => expect((saveButton() as HTMLButtonElement).disabled).toBe(false));
    await act(async () => refuseFirst(false));
    expect(screen.queryByRole("alert")).toBeNull();
    expect((saveButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it("gives up recording on Escape and changes nothing", async () => {
    const transport = await mount();
    await record("show_code", { code: "KeyK", key: "k", ctrlKey: true });
    await act(async () => {
      fireEvent.keyDown(window, { code: "Escape", key: "Escape" });
    });
    expect(screen.queryByTestId("shortcut-recorder")).toBeNull();
    expect(row("show_code").getByText("Ctrl+Shift+C")).toBeTruthy();
    expect(transport.argsOf("update_shortcuts")).toEqual([]);
    expect(localStorage.getItem(SHORTCUTS_KEY)).toBeNull();
  });

  it("switches an action off and on", async () => {
    const transport = await mount();
    const toggle = () => row("toggle_pause").getByRole("switch");
    await act(async () => fireEvent.click(toggle()));
    expect(storedBindings().toggle_pause.enabled).toBe(false);
    await act(async () => fireEvent.click(toggle()));
    expect(transport.argsOf("update_shortcuts").map(({ config }) => config.bindings.toggle_pause.enabled)).toEqual([
      false,
      true,
    ]);
    expect(storedBindings().toggle_pause.enabled).toBe(true);
  });

  it("resets every action to its default", async () => {
    store({
      ...defaultBindings(),
      ask_now: { action: "ask_now", key: "alt+a", enabled: true },
      show_code: { action: "show_code", key: "ctrl+shift+c", enabled: false },
    });
    const transport = await mount();
    expect(row("ask_now").getByText("Alt+A")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Reset" })));
    expect(transport.argsOf("update_shortcuts")).toEqual([{ config: { bindings: defaultBindings() } }]);
    expect(storedBindings()).toEqual(defaultBindings());
    expect(row("ask_now").getByText("Ctrl+Shift+Enter")).toBeTruthy();
    expect((row("show_code").getByRole("switch") as HTMLInputElement).checked).toBe(true);
  });

  it.each([
    ["a change", () => fireEvent.click(row("toggle_pause").getByRole("switch")), "Couldn't apply the shortcut"],
    ["a reset", () => fireEvent.click(screen.getByRole("button", { name: "Reset" })), "Couldn't reset the shortcuts"],
  ])("says when the native side refuses %s, keeping the choice", async (_, click, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount({ update_shortcuts: () => Promise.reject("Invalid shortcut 'ctrl+q' for action 'ask_now': bad") });
    await act(async () => click());
    expect(screen.getAllByRole("alert")[0].textContent).toBe(message);
    expect(localStorage.getItem(SHORTCUTS_KEY)).not.toBeNull();
  });

  it("marks the enabled actions whose hotkey the native side does not hold", async () => {
    store({ ...defaultBindings(), show_design: { action: "show_design", key: "ctrl+shift+d", enabled: false } });
    const registered = { ...DEFAULT_SHORTCUTS, ask_now: "ctrl+shift+q" } as Record<string, string>;
    delete registered.screen_task;
    delete registered.show_design;
    await mount({ get_registered_shortcuts: () => registered });
    for (const action of ["screen_task", "ask_now"]) {
      expect(row(action).queryByText("Couldn't apply the shortcut")).toBeTruthy();
    }
    for (const action of ["show_design", "toggle_window"]) {
      expect(row(action).queryByText("Couldn't apply the shortcut")).toBeNull();
    }
  });

  it("reads the registrations again after a change", async () => {
    const transport = await mount();
    await act(async () => fireEvent.click(row("toggle_pause").getByRole("switch")));
    expect(transport.calls.map((call) => call.cmd)).toEqual([
      "get_registered_shortcuts",
      "update_shortcuts",
      "get_registered_shortcuts",
    ]);
  });

  it("shows stored actions that clash on both rows", async () => {
    store({ ...defaultBindings(), show_code: { action: "show_code", key: "ctrl+shift+s", enabled: true } });
    await mount();
    expect(row("show_code").getByText("This shortcut is already used by: Screen task")).toBeTruthy();
    expect(row("screen_task").getByText("This shortcut is already used by: Show code")).toBeTruthy();
  });
});
