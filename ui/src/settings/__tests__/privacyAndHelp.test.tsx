import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountProvider } from "../../account";
import { createI18n } from "../../i18n";
import { ServiceClient } from "../../service";
import type { NativePort } from "../../shell/bridge";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { HelpSection } from "../HelpSection";
import { PrivacySection } from "../PrivacySection";

// This computer's meetings: how many conversations of the account the deletion found.
const local = vi.hoisted(() => ({ deleted: [] as number[], fail: false }));
vi.mock("../../history", () => ({
  openHistoryDatabase: async () => ({}),
  deleteAllConversations: async () => {
    if (local.fail) throw new Error("database is locked");
    local.deleted.push(2);
    return 2;
  },
}));

const ada = { id: "acc-1", email: "ada@example.org", created_at: "2026-12-15T00:00:00Z" };

// The service's account routes; `deleteData` answers the deletion.
function fakeService(deleteData: () => [number, unknown]) {
  const calls: string[] = [];
  const fetcher = async (url: string, init?: RequestInit) => {
    const path = new URL(url).pathname;
    const key = (init?.headers as Record<string, string>)?.Authorization ?? "-";
    calls.push(`${init?.method ?? "GET"} ${path} ${key}`);
    const [status, body] = path === "/api/me" ? [200, { account: ada, verified: true }] : deleteData();
    return new Response(JSON.stringify(body), { status });
  };
  return { calls, client: new ServiceClient(fetcher, "http://127.0.0.1:8787", "0.1.7") };
}

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function mountWithAccount(key: string | null, client: ServiceClient, section: (port: NativePort) => ReactNode) {
  const { port } = fakeNative(fakeSecureStorage(key, ada).handlers, "dashboard");
  render(
    <I18nextProvider i18n={createI18n("en")}>
      <AccountProvider port={port} client={client}>
        {section(port)}
      </AccountProvider>
    </I18nextProvider>,
  );
  await settle();
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  local.deleted = [];
  local.fail = false;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("deleting my data", () => {
  const ask = () => fireEvent.click(screen.getByTestId("delete-data"));
  const confirm = async () => {
    fireEvent.click(screen.getByTestId("delete-data-confirm"));
    await settle();
  };

  it("asks first and deletes nothing when cancelled", async () => {
    const service = fakeService(() => [200, { deleted: true }]);
    await mountWithAccount("k1", service.client, (port) => <PrivacySection port={port} />);
    ask();
    expect(screen.getByRole("alertdialog").textContent).toContain(
      "Delete all meetings and materials — here and on the server?",
    );
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(service.calls.filter((call) => call.includes("delete-data"))).toEqual([]);
    expect(local.deleted).toEqual([]);
  });

  it("deletes here and on the service once confirmed", async () => {
    const service = fakeService(() => [200, { deleted: true, sessions: 3 }]);
    await mountWithAccount("k1", service.client, (port) => <PrivacySection port={port} />);
    ask();
    await confirm();
    expect(service.calls).toContain("POST /api/account/delete-data Bearer k1");
    expect(local.deleted).toEqual([2]);
    expect(screen.getByTestId("delete-data-result").textContent).toBe("Data deleted here and on the server");
  });

  it.each([
    ["the service fails", () => [500, { error: "Could not delete the data" }] as [number, unknown], false],
    ["the database fails", () => [200, { deleted: true }] as [number, unknown], true],
  ])("tells that not everything went when %s", async (_, answer, databaseFails) => {
    local.fail = databaseFails;
    await mountWithAccount("k1", fakeService(answer).client, (port) => <PrivacySection port={port} />);
    ask();
    await confirm();
    expect(screen.getByTestId("delete-data-result").textContent).toBe("Not everything was deleted — try again");
  });

  it("signed out, deletes only this computer's meetings", async () => {
    const service = fakeService(() => [200, { deleted: true }]);
    await mountWithAccount(null, service.client, (port) => <PrivacySection port={port} />);
    ask();
    await confirm();
    expect(service.calls).toEqual([]);
    expect(local.deleted).toEqual([2]);
    expect(screen.getByTestId("delete-data-result").textContent).toBe("Data deleted on this computer");
  });
});

describe("the help section", () => {
  async function mountHelp(handlers: Handlers) {
    const { port } = fakeNative(handlers, "dashboard");
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <HelpSection port={port} />
      </I18nextProvider>,
    );
    await settle();
  }

  it("shows the system details and copies them", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    localStorage.setItem(
      "quillora.stealth_selftest",
      JSON.stringify({
        status: "hidden",
        reason: null,
        os_version: "Debian GNU/Linux 12",
        method: "screencapture",
        checked_at: "1767225600",
      }),
    );
    await mountHelp({
      get_app_version: () => "0.1.7",
      get_build_commit: () => "3052722abcde",
      update_status: () => ({ phase: "up_to_date" }),
      check_system_audio_access_v2: () => "granted",
    });
    const details = [
      "app: 0.1.7 (3052722abcde)",
      "os: Debian GNU/Linux 12",
      "ui: en",
      "update: up_to_date",
      "system audio access: granted",
      "window protection self-test: hidden",
    ].join("\n");
    expect(screen.getByTestId("diagnostics").textContent).toBe(details);

    fireEvent.click(screen.getByTestId("copy-diagnostics"));
    await settle();
    expect(writeText).toHaveBeenCalledWith(details);
    expect(screen.getByTestId("copy-diagnostics").textContent).toBe("Copied");
  });

  it("shows a dash for each detail nobody could tell", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("");
    const refuse = () => {
      throw "unavailable";
    };
    await mountHelp({
      get_app_version: refuse,
      get_build_commit: refuse,
      update_status: refuse,
      check_system_audio_access_v2: () => "unknown",
    });
    expect(screen.getByTestId("diagnostics").textContent).toBe(
      ["app: —", "os: —", "ui: en", "update: —", "system audio access: —", "window protection self-test: —"].join("\n"),
    );
  });
});
