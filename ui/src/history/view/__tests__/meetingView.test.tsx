import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountProvider } from "../../../account";
import { createI18n } from "../../../i18n";
import { ServiceClient } from "../../../service";
import { type Bridge, installBridge } from "../../../shell/bridge";
import { fakeSecureStorage } from "../../../shell/testing/fakeSecureStorage";
import { createTestDatabase, insertConversation, type TestDatabase } from "../../db/__tests__/testDatabase";
import { serverNote, serverSession } from "../../meetings/__tests__/serverFixtures";
import { MeetingView } from "../MeetingView";

const detail = {
  session: serverSession("s1"),
  events: [
    { id: "e1", kind: "transcript", content: "What is a hash map?", created_at: "2026-12-15T18:01:00Z" },
    { id: "e2", kind: "candidate", content: "A table of buckets.", created_at: "2026-12-15T18:01:05Z" },
  ],
  note: serverNote("s1", { transcript: "Interviewer: What is a hash map?\nCandidate: A table of buckets." }),
};

let database: TestDatabase;
const requests: string[] = [];

async function mount(id: string, state: unknown) {
  const service = async (input: string, init?: RequestInit) => {
    requests.push(`${init?.method ?? "GET"} ${input.replace("http://service", "")}`);
    if (input.endsWith("/api/sessions/s1") && (init?.method ?? "GET") === "GET")
      return new Response(JSON.stringify(detail), { status: 200 });
    if (input.endsWith("/api/sessions/s1") && init?.method === "DELETE")
      return new Response(JSON.stringify({ deleted: true }), { status: 200 });
    return new Response(JSON.stringify({ error: "Not Found" }), { status: 404 });
  };
  const client = new ServiceClient(service, "http://service", "0.1.7");
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <AccountProvider port={database.port} client={client}>
          <MemoryRouter initialEntries={[{ pathname: `/chats/view/${id}`, state }]}>
            <Routes>
              <Route path="/chats/view/:conversationId" element={<MeetingView port={database.port} />} />
              <Route path="/chats" element={<p data-testid="meetings-page" />} />
            </Routes>
          </MemoryRouter>
        </AccountProvider>
      </I18nextProvider>,
    );
  });
}

beforeEach(async () => {
  localStorage.clear();
  requests.length = 0;
  database = await createTestDatabase({
    ...fakeSecureStorage("key-1", { id: "acc-1", email: null, created_at: "2024-01-01T00:00:00Z" }).handlers,
    export_markdown: () => true,
    toggle_main_window: () => null,
  });
  installBridge(database.port as Bridge);
});
afterEach(cleanup);

describe("a meeting from the service", () => {
  it("shows the conversation by speaker and resumes it in the overlay", async () => {
    await mount("s1", { source: "server" });
    fireEvent.click(await screen.findByTestId("meeting-tab-conversation"));
    expect(screen.getAllByTestId("meeting-message").map((message) => message.textContent)).toEqual([
      "ThemWhat is a hash map?",
      "YouA table of buckets.",
    ]);
    expect(screen.getByTestId("meeting-title").textContent).toBe("Call: hash map");

    await act(async () => fireEvent.click(screen.getByTestId("meeting-resume")));
    expect(JSON.parse(localStorage.getItem("quillora-conversation-selected")!)).toMatchObject({ id: "s1" });
    expect(database.transport.argsOf("toggle_main_window")).toHaveLength(1);
  });

  it("is deleted on the service, announced, and left", async () => {
    const deleted = vi.fn();
    window.addEventListener("conversationDeleted", deleted);
    await mount("s1", { source: "server" });
    fireEvent.click(await screen.findByTestId("meeting-delete"));
    await act(async () => fireEvent.click(screen.getByTestId("meeting-delete-confirm")));
    expect(requests).toContain("DELETE /api/sessions/s1");
    expect((deleted.mock.calls[0][0] as CustomEvent).detail).toBe("s1");
    expect(screen.getByTestId("meetings-page")).toBeTruthy();
    window.removeEventListener("conversationDeleted", deleted);
  });
});

describe("a meeting on this computer", () => {
  beforeEach(async () => {
    localStorage.setItem(
      "quillora_subscription_account",
      JSON.stringify({ id: "acc-1", email: null, createdAt: "2024-01-01T00:00:00Z" }),
    );
    await insertConversation(database.db, {
      id: "c1",
      title: "Notes: week 1?",
      createdAt: 1_750_000_000_000,
      owner: "acc-1",
    });
    await database.db.execute(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m1', 'c1', 'user', 'Hello', 1750000000001)",
    );
  });

  it("is looked up locally first and exported with upper-case roles under a cleaned file name", async () => {
    await mount("c1", null);
    await screen.findByTestId("meeting-view");
    expect(requests.filter((request) => request.includes("/api/sessions"))).toEqual([]);
    await act(async () => fireEvent.click(screen.getByTestId("meeting-download")));
    const [{ filename, content }] = database.transport.argsOf("export_markdown") as {
      filename: string;
      content: string;
    }[];
    expect(filename).toBe("Notes week 1.md");
    expect(content).toMatch(
      /^# Notes: week 1\?\n\n\*\*Created:\*\* .+\n\*\*Updated:\*\* .+\n\*\*Messages:\*\* 1\n\n---\n\n## USER: Hello\n$/u,
    );
    expect(screen.getByTestId("meeting-notice").textContent).toBe("File saved");
  });

  it("is deleted from the database", async () => {
    await mount("c1", null);
    fireEvent.click(await screen.findByTestId("meeting-delete"));
    await act(async () => fireEvent.click(screen.getByTestId("meeting-delete-confirm")));
    expect(await database.db.select("SELECT id FROM conversations")).toEqual([]);
    expect(await database.db.select("SELECT id FROM messages")).toEqual([]);
  });

  it("says so when no store holds the meeting", async () => {
    await mount("missing", { source: "server" });
    expect((await screen.findByTestId("meeting-not-found")).textContent).toContain("Meeting not found");
  });
});
