import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountProvider } from "../../account";
import { createI18n } from "../../i18n";
import { ServiceClient } from "../../service";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { OverviewPage, startConversation } from "../OverviewPage";

// This computer's conversations, as the local database lists them.
const local = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../history/db/database", () => ({ openHistoryDatabase: async () => ({}) }));
vi.mock("../../history/db/conversations", () => ({
  listConversations: async () =>
    Array.from({ length: local.count }, (_, index) => ({ id: `c${index}`, title: `Chat ${index}`, updatedAt: 1 })),
}));

const status = (meetingActive: boolean) => ({
  phase: "idle",
  currentVersion: "0.1.7",
  version: null,
  notes: null,
  percent: null,
  error: null,
  meetingActive,
  lastCheckedAt: null,
  packageManager: null,
});

function nativeSide(handlers: Handlers) {
  const { transport, port } = fakeNative({
    ...fakeSecureStorage(null, { id: "acc-1", email: null, created_at: "" }).handlers,
    show_main_window: () => null,
    "plugin:event|emit_to": () => null,
    ...handlers,
  });
  return { port, commands: () => transport.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("secure")) };
}

describe("starting a conversation from the overview", () => {
  it.each([
    [false, ["update_status", "show_main_window", "plugin:event|emit_to"]],
    [true, ["update_status", "show_main_window"]],
  ])("with a call already listened to: %s", async (meetingActive, commands) => {
    const native = nativeSide({ update_status: () => status(meetingActive) });
    await startConversation(native.port);
    expect(native.commands()).toEqual(commands);
  });

  it("asks the overlay window itself to listen", async () => {
    const { transport, port } = fakeNative({
      update_status: () => status(false),
      show_main_window: () => null,
      "plugin:event|emit_to": () => null,
    });
    await startConversation(port);
    expect(transport.argsOf("plugin:event|emit_to")).toEqual([
      { target: "main", event: "toggle-system-audio", payload: {} },
    ]);
  });
});

describe("the overview page", () => {
  beforeEach(() => {
    localStorage.clear();
    local.count = 0;
  });
  afterEach(cleanup);

  async function mount(handlers: Handlers) {
    const { port } = nativeSide(handlers);
    const client = new ServiceClient(() => Promise.reject(new Error("offline")), "http://127.0.0.1:8787", "0.1.7");
    await act(async () => {
      render(
        <I18nextProvider i18n={createI18n("en")}>
          <AccountProvider port={port} client={client}>
            <MemoryRouter>
              <OverviewPage port={port} />
            </MemoryRouter>
          </AccountProvider>
        </I18nextProvider>,
      );
    });
  }

  it("offers signing in and shows the five most recent meetings", async () => {
    local.count = 7;
    await mount({});
    expect(screen.getByTestId("overview-sign-in").getAttribute("href")).toBe("/account");
    expect(await screen.findAllByTestId("overview-meeting")).toHaveLength(5);
    expect(screen.getByTestId("overview-sessions-all").getAttribute("href")).toBe("/chats");
  });

  it("says when there are no meetings yet", async () => {
    await mount({});
    expect((await screen.findByTestId("overview-sessions-empty")).textContent).toBe("No meetings yet");
  });

  it("shows the start running, then its failure", async () => {
    let fail!: (error: unknown) => void;
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await mount({ update_status: () => new Promise((_, reject) => (fail = reject)) });
    const start = screen.getByTestId("overview-start") as HTMLButtonElement;
    await act(async () => fireEvent.click(start));
    expect([start.textContent, start.disabled]).toEqual(["Starting…", true]);

    await act(async () => fail("no window"));
    expect([start.textContent, start.disabled]).toEqual(["Start the conversation", false]);
    expect(screen.getByTestId("overview-start-failed").textContent).toBe("Couldn't prepare the meeting");
    vi.restoreAllMocks();
  });
});
