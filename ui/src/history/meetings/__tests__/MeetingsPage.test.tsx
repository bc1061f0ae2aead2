import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { MemoryRouter, Route, Routes, useLocation, useParams } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountProvider } from "../../../account";
import { createI18n } from "../../../i18n";
import { ServiceClient } from "../../../service";
import { fakeSecureStorage } from "../../../shell/testing/fakeSecureStorage";
import { fakeNative } from "../../../shell/testing/fakeTransport";
import type { LocalConversationSummary } from "../../db/conversations";
import { MeetingsPage } from "../MeetingsPage";
import type { ServerNote } from "../sessionsApi";
import { serverNote } from "./serverFixtures";

// The local database: what the list query answers.
const local = vi.hoisted(() => ({ conversations: [] as LocalConversationSummary[] }));
vi.mock("../../db/database", () => ({ openHistoryDatabase: async () => ({}) }));
vi.mock("../../db/conversations", () => ({ listConversations: async () => local.conversations }));

const ada = { id: "acc-1", email: "ada@example.org", created_at: "2026-01-01T00:00:00Z" };

// The service as this page meets it: the account check at start and the meetings list.
function service() {
  const state = { notes: [] as ServerNote[], failing: false, listed: 0 };
  const fetcher = async (url: string) => {
    const path = new URL(url).pathname.replace("/api/v2/companion", "");
    if (path === "/api/me") return Response.json({ account: ada, verified: true });
    if (path !== "/api/sessions") throw new Error(`unexpected request: ${path}`);
    state.listed++;
    if (state.failing) return Response.json({ error: "Boom", code: "internal" }, { status: 500 });
    return Response.json({ sessions: [], notes: state.notes });
  };
  return { state, client: new ServiceClient(fetcher, "http://127.0.0.1:8787/api/v2/companion", "0.1.7") };
}

function MeetingView() {
  const { conversationId } = useParams();
  const { state } = useLocation() as { state: { source: string } | null };
  return <p data-testid="opened">{`${conversationId} from ${state?.source}`}</p>;
}

async function mount(client: ServiceClient) {
  const { port } = fakeNative(fakeSecureStorage("k1", ada).handlers);
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <AccountProvider port={port} client={client}>
          <MemoryRouter initialEntries={["/chats"]}>
            <Routes>
              <Route path="/chats" element={<MeetingsPage aside={<p data-testid="aside">search</p>} />} />
              <Route path="/chats/view/:conversationId" element={<MeetingView />} />
            </Routes>
          </MemoryRouter>
        </AccountProvider>
      </I18nextProvider>,
    );
  });
}

const titles = () => screen.queryAllByTestId("meetings-row-title").map((title) => title.textContent);

describe("the meetings page", () => {
  beforeEach(() => {
    localStorage.clear();
    local.conversations = [];
  });
  afterEach(cleanup);

  it("lists the service's meetings and the local conversations, filters them and opens one", async () => {
    const { state, client } = service();
    state.notes = [
      serverNote("s1", { title: "Weekly sync", ended_at: null, duration_ms: 42_000 }),
      serverNote("s2", { transcript: "Interviewer: Why Kafka?", updated_at: "2026-12-14T10:00:00.000Z" }),
    ];
    local.conversations = [{ id: "c1", title: "Saved answers", updatedAt: Date.parse("2026-12-01T10:00:00Z") }];
    await mount(client);

    await screen.findByText("Saved answers");
    expect(titles()).toEqual(["Weekly syncLive now", "Call: Kafka", "Saved answers"]);
    expect(screen.getByTestId("meetings-count").textContent).toBe("3 meetings");
    expect(screen.getByTestId("aside")).toBeTruthy();
    const [live, topical] = screen.getAllByTestId("meetings-row");
    expect(within(live).getByTestId("meetings-live")).toBeTruthy();
    expect(within(live).getByText("42 s")).toBeTruthy();
    expect(within(topical).queryByTestId("meetings-live")).toBeNull();
    expect(within(topical).getByText("30 min")).toBeTruthy();

    fireEvent.change(screen.getByTestId("meetings-filter"), { target: { value: "KAFKA" } });
    expect(titles()).toEqual(["Call: Kafka"]);
    fireEvent.change(screen.getByTestId("meetings-filter"), { target: { value: "retro" } });
    expect(titles()).toEqual([]);
    expect(screen.getByTestId("meetings-no-matches").textContent).toBe("Nothing found");

    fireEvent.change(screen.getByTestId("meetings-filter"), { target: { value: "saved" } });
    fireEvent.click(screen.getByTestId("meetings-row"));
    expect(screen.getByTestId("opened").textContent).toBe("c1 from local");
  });

  it("loads again when a meeting was deleted elsewhere", async () => {
    const { state, client } = service();
    state.notes = [serverNote("s1", { title: "Weekly sync" }), serverNote("s2", { title: "Retro" })];
    await mount(client);
    await screen.findByText("Retro");

    state.notes = [serverNote("s1", { title: "Weekly sync" })];
    await act(async () => {
      window.dispatchEvent(new CustomEvent("conversationDeleted", { detail: "s2" }));
    });
    await vi.waitFor(() => expect(titles()).toEqual(["Weekly sync"]));
    expect(screen.getByTestId("meetings-count").textContent).toBe("1 meeting");
  });

  it("shows the empty state, and says when only this computer's meetings could be shown", async () => {
    const { state, client } = service();
    await mount(client);
    expect((await screen.findByTestId("meetings-empty")).textContent).toContain("Your meetings will appear here");
    expect(screen.queryByTestId("meetings-server-error")).toBeNull();
    expect(screen.queryByTestId("meetings-filter")).toBeNull();

    state.failing = true;
    local.conversations = [{ id: "c1", title: "Saved answers", updatedAt: 1 }];
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect((await screen.findByTestId("meetings-server-error")).textContent).toBe("Only meetings on this computer");
    expect(titles()).toEqual(["Saved answers"]);
    vi.restoreAllMocks();
  });
});
