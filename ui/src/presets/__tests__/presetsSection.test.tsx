import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
// eslint-disable-next-line import/no-restricted-paths -- the history's own test database: real SQL, the app's schema
import { createTestDatabase } from "../../history/db/__tests__/testDatabase";
import { createI18n } from "../../i18n";
import { DEFAULT_SYSTEM_PROMPT, SettingsProvider } from "../../settings";
import type { NativePort } from "../../shell/bridge";
import { BUILT_IN_PRESET } from "../builtInPresets";
import { PresetsSection } from "../PresetsSection";
import { useConversationMode } from "../useConversationMode";
import { PresetsProvider } from "../usePresets";

// The settings store's own native calls, answered quietly.
const settingsCommands = {
  get_app_version: () => "0.1.7",
  "plugin:analytics|capture": () => null,
  "plugin:autostart|enable": () => null,
  set_app_icon_visibility: () => null,
  set_always_on_top: () => null,
  update_shortcuts: () => null,
  set_meeting_invite_enabled: () => null,
};

function ModeProbe() {
  return <output data-testid="mode">{useConversationMode()}</output>;
}

async function renderDashboard(port: NativePort) {
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <SettingsProvider port={port}>
          <PresetsProvider port={port}>
            <PresetsSection />
            <ModeProbe />
          </PresetsProvider>
        </SettingsProvider>
      </I18nextProvider>,
    );
  });
  await screen.findByText(BUILT_IN_PRESET.coding.name);
}

const mode = () => screen.getByTestId("mode").textContent;
const row = (name: string) => screen.getByText(name).closest("li")!;
const click = (element: HTMLElement) => act(async () => fireEvent.click(element));
const storedPrompt = () => localStorage.getItem("system_prompt");

async function fillEditor(name: string, text: string) {
  fireEvent.change(screen.getByLabelText("Name"), { target: { value: name } });
  fireEvent.change(screen.getByLabelText("How to answer"), { target: { value: text } });
  await click(screen.getByRole("button", { name: "Save" }));
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("the presets section", () => {
  beforeEach(async () => {
    const { port } = await createTestDatabase(settingsCommands);
    await renderDashboard(port);
  });

  it("lists the built-in presets with their kind of call, the first one selected and its mode in use", () => {
    expect(within(row(BUILT_IN_PRESET.sales.name)).getByText("Sales call")).toBeTruthy();
    expect(row(BUILT_IN_PRESET.coding.name).getAttribute("aria-current")).toBe("true");
    expect(within(row(BUILT_IN_PRESET.coding.name)).getByText("Active")).toBeTruthy();
    expect(mode()).toBe("coding");
  });

  it("selecting a preset changes the mode and the stored system prompt", async () => {
    await click(within(row(BUILT_IN_PRESET.sales.name)).getByRole("button", { name: "Make active" }));

    expect(mode()).toBe("sales");
    expect(storedPrompt()).toBe(BUILT_IN_PRESET.sales.prompt);
    expect(row(BUILT_IN_PRESET.sales.name).getAttribute("aria-current")).toBe("true");
    expect(row(BUILT_IN_PRESET.coding.name).getAttribute("aria-current")).toBeNull();
  });

  it("adds a preset, and shows the database's refusal while keeping the form open", async () => {
    await click(screen.getByRole("button", { name: "New profile" }));
    await fillEditor("  ", "Отвечай кратко.");
    expect(screen.getByRole("alert").textContent).toBe("System prompt name cannot be empty");

    await fillEditor("Мой пресет", "Отвечай кратко.");
    expect(within(row("Мой пресет")).getByText("General conversation")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByLabelText("Name")).toBeNull();
  });

  it("editing the selected preset's text makes it the system prompt, and its mode follows", async () => {
    await click(within(row(BUILT_IN_PRESET.coding.name)).getByRole("button", { name: "Edit" }));
    expect((screen.getByLabelText("How to answer") as HTMLTextAreaElement).value).toBe(BUILT_IN_PRESET.coding.prompt);
    await fillEditor("Мой кодинг", "Только код.");

    expect(storedPrompt()).toBe("Только код.");
    expect(mode()).toBe("general");
    expect(row("Мой кодинг").getAttribute("aria-current")).toBe("true");
  });

  it("deletes only after the second click; the selected preset gone, the default prompt is back", async () => {
    const selected = row(BUILT_IN_PRESET.coding.name);
    await click(within(selected).getByRole("button", { name: "Delete" }));
    await click(within(selected).getByRole("button", { name: "Cancel" }));
    expect(screen.getByText(BUILT_IN_PRESET.coding.name)).toBeTruthy();

    await click(within(selected).getByRole("button", { name: "Delete" }));
    await click(within(selected).getByRole("button", { name: "Delete" }));
    expect(screen.queryByText(BUILT_IN_PRESET.coding.name)).toBeNull();
    expect(storedPrompt()).toBe(DEFAULT_SYSTEM_PROMPT);
    expect(mode()).toBe("general");
  });
});

describe("the conversation mode in another window", () => {
  it("follows the system prompt the dashboard stores", async () => {
    const { port } = await createTestDatabase(settingsCommands);
    await act(async () => {
      render(
        <SettingsProvider port={port}>
          <ModeProbe />
        </SettingsProvider>,
      );
    });
    expect(mode()).toBe("general");

    const storeInDashboard = (text: string) =>
      act(() => {
        localStorage.setItem("system_prompt", text);
        window.dispatchEvent(new StorageEvent("storage", { key: "system_prompt" }));
      });
    storeInDashboard(BUILT_IN_PRESET.meeting.prompt);
    expect(mode()).toBe("meeting");
    storeInDashboard(`${BUILT_IN_PRESET.meeting.prompt} Коротко.`);
    expect(mode()).toBe("general");
  });
});
