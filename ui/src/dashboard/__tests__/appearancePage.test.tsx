import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../i18n";
import { SettingsProvider } from "../../settings";
import type { CommandName, NativePort } from "../../shell/bridge";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { ThemeProvider } from "../../shell/theme/ThemeProvider";
import { AppearancePage } from "../AppearancePage";

// The native side of the settings store and the page; the `refused` commands fail.
function nativeSide(refused: CommandName[] = []) {
  const handlers: Handlers = {
    update_shortcuts: () => null,
    set_meeting_invite_enabled: () => null,
    set_window_disguise: () => null,
    set_app_icon_visibility: () => null,
    set_always_on_top: () => null,
    get_app_version: () => "0.1.7",
    "plugin:analytics|capture": () => null,
    "plugin:autostart|enable": () => null,
    "plugin:autostart|disable": () => null,
  };
  for (const cmd of refused)
    handlers[cmd] = () => {
      throw `${cmd} refused`;
    };
  return fakeNative(handlers, "dashboard");
}

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function mount(port: NativePort) {
  render(
    <I18nextProvider i18n={createI18n("en")}>
      <ThemeProvider>
        <SettingsProvider port={port}>
          <AppearancePage port={port} />
        </SettingsProvider>
      </ThemeProvider>
    </I18nextProvider>,
  );
  await settle();
}

const select = (testId: string) => screen.getByTestId<HTMLSelectElement>(testId);
const switchOf = (testId: string) => screen.getByTestId<HTMLInputElement>(testId);
const change = async (testId: string, value: string) => {
  fireEvent.change(select(testId), { target: { value } });
  await settle();
};
const toggle = async (testId: string) => {
  fireEvent.click(switchOf(testId));
  await settle();
};

let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("auto-configs-enabled", "true");
  localStorage.setItem("autostart_initialized", "true");
  logged = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  logged.mockRestore();
});

describe("the call language", () => {
  it("starts automatic and stores the choice", async () => {
    await mount(nativeSide().port);
    expect(select("transcription-language").value).toBe("auto");
    expect([...select("transcription-language").options].map((option) => option.text)).toEqual([
      "Русский",
      "English",
      "Automatic",
    ]);
    await change("transcription-language", "en");
    expect(localStorage.getItem("quillora_transcription_language")).toBe("en");
    expect(select("transcription-language").value).toBe("en");
  });
});

describe("the window settings", () => {
  it("sends and stores the disguise", async () => {
    const { transport, port } = nativeSide();
    await mount(port);
    expect(select("window-disguise").value).toBe("plain");
    await change("window-disguise", "docs");
    expect(transport.argsOf("set_window_disguise").at(-1)).toEqual({ preset: "docs" });
    expect(localStorage.getItem("quillora_disguise_preset")).toBe("docs");
    expect(select("window-disguise").value).toBe("docs");
  });

  it("keeps the stored disguise when the native side refuses a new one", async () => {
    localStorage.setItem("quillora_disguise_preset", "vscode");
    await mount(nativeSide(["set_window_disguise"]).port);
    await change("window-disguise", "slack");
    expect(localStorage.getItem("quillora_disguise_preset")).toBe("vscode");
    expect(select("window-disguise").value).toBe("vscode");
    expect(logged).toHaveBeenCalledWith("Failed to apply the window disguise:", "set_window_disguise refused");
  });

  it.each([
    ["app-icon", "appIcon", { isVisible: true }, "set_app_icon_visibility", { visible: true }],
    ["always-on-top", "alwaysOnTop", { isEnabled: false }, "set_always_on_top", { enabled: false }],
    ["autostart", "autostart", { isEnabled: false }, "plugin:autostart|disable", {}],
  ] as const)("switches %s", async (testId, field, value, command, args) => {
    const { transport, port } = nativeSide();
    await mount(port);
    await toggle(testId);
    expect(JSON.parse(localStorage.getItem("customizable")!)[field]).toEqual(value);
    expect(transport.argsOf(command).at(-1)).toEqual(args);
    expect(switchOf(testId).checked).toBe(Object.values(value)[0]);
  });

  it("puts start at login back when the native side refuses it", async () => {
    await mount(nativeSide(["plugin:autostart|disable"]).port);
    await toggle("autostart");
    expect(switchOf("autostart").checked).toBe(true);
    expect(JSON.parse(localStorage.getItem("customizable")!).autostart).toEqual({ isEnabled: true });
  });
});

describe("what the panel does by itself", () => {
  it("stores automatic hints as on by default, 0 when switched off", async () => {
    await mount(nativeSide().port);
    expect(switchOf("auto-suggest").checked).toBe(true);
    await toggle("auto-suggest");
    expect(localStorage.getItem("quillora_auto_suggest_enabled")).toBe("0");
    expect(switchOf("auto-suggest").checked).toBe(false);
    await toggle("auto-suggest");
    expect(localStorage.getItem("quillora_auto_suggest_enabled")).toBe("1");
  });

  it("sends and stores meeting prompts", async () => {
    const { transport, port } = nativeSide();
    await mount(port);
    expect(switchOf("meeting-invite").checked).toBe(false);
    await toggle("meeting-invite");
    expect(transport.argsOf("set_meeting_invite_enabled").at(-1)).toEqual({ enabled: true });
    expect(localStorage.getItem("quillora_meeting_invite")).toBe("1");
    expect(switchOf("meeting-invite").checked).toBe(true);

    await toggle("meeting-invite");
    expect(transport.argsOf("set_meeting_invite_enabled").at(-1)).toEqual({ enabled: false });
    expect(localStorage.getItem("quillora_meeting_invite")).toBe("0");
  });

  it("keeps meeting prompts off when the native side refuses them", async () => {
    await mount(nativeSide(["set_meeting_invite_enabled"]).port);
    await toggle("meeting-invite");
    expect(switchOf("meeting-invite").checked).toBe(false);
    expect(localStorage.getItem("quillora_meeting_invite")).toBeNull();
  });
});
