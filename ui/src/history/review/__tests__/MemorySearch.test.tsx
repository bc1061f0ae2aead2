import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route as Path, Routes, useLocation, useParams } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ServiceCall } from "../../../account";
import { createI18n } from "../../../i18n";
import { MemorySearch } from "../MemorySearch";
import type { MemoryItem } from "../reviewApi";
import { failure, fakeCall, memoryItem, type Route } from "./fakes";

const signedIn = vi.hoisted(() => ({ call: null as ServiceCall | null }));
vi.mock("../../../account", () => ({ useAccount: () => ({ call: signedIn.call, account: { id: "acc-1" } }) }));

createI18n("en");
afterEach(cleanup);

function MeetingView() {
  const { conversationId } = useParams();
  const { state } = useLocation() as { state: { memorySource: MemoryItem } | null };
  return <p data-testid="opened">{`${conversationId} at ${state?.memorySource.id}`}</p>;
}

function mount(routes: Record<string, Route>) {
  const fake = fakeCall(routes);
  signedIn.call = fake.call;
  render(
    <MemoryRouter>
      <Routes>
        <Path path="/" element={<MemorySearch />} />
        <Path path="/chats/view/:conversationId" element={<MeetingView />} />
      </Routes>
    </MemoryRouter>,
  );
  return fake;
}

const interact = (run: () => void) => act(async () => run());
const search = (query: string) =>
  interact(() => {
    fireEvent.change(screen.getByTestId("memory-query"), { target: { value: query } });
    fireEvent.submit(screen.getByTestId("memory-query"));
  });
const meeting = (n: number) =>
  memoryItem({ id: `m${n}`, session_id: `s${n}`, title: `Meeting ${n}`, quote: "дедлайн", start: 0, end: 7 });

describe("the search across meetings", () => {
  it("searches, loads more, and answers a question from the chosen meetings with consent", async () => {
    const { sent } = mount({
      "POST /api/memory/search": (body) =>
        (body as { offset: number }).offset === 0
          ? { items: [meeting(1), meeting(2)], next_offset: 20, window_limited: false }
          : { items: [meeting(3)], next_offset: null, window_limited: true },
      "POST /api/memory/ask": () => ({
        status: "answered",
        blocks: [{ text: "The deadline moved to March.", citation_ids: ["c2"] }],
        citations: [{ ...meeting(2), id: "c2" }],
      }),
    });

    await search("  дедлайн ");
    expect(screen.getAllByTestId("memory-result").map((row) => row.textContent)).toEqual([
      expect.stringContaining("Meeting 1"),
      expect.stringContaining("Meeting 2"),
    ]);
    expect(screen.queryByTestId("memory-partial")).toBeNull();

    await interact(() => fireEvent.click(screen.getByTestId("memory-load-more")));
    expect(sent.map((request) => request.body)).toEqual([
      { query: "дедлайн", offset: 0 },
      { query: "дедлайн", offset: 20 },
    ]);
    expect(screen.getAllByTestId("memory-result")).toHaveLength(3);
    expect(screen.getByTestId("memory-partial").textContent).toBe("Some meetings couldn't be searched");
    expect(screen.queryByTestId("memory-load-more")).toBeNull();

    await interact(() => fireEvent.click(screen.getByLabelText("Select the meeting “Meeting 1”")));
    await interact(() => fireEvent.click(screen.getByLabelText("Select the meeting “Meeting 2”")));
    expect(screen.getByTestId("memory-selected").textContent).toBe("Selected: 2");

    await interact(() => fireEvent.click(screen.getByTestId("memory-ask-mode")));
    fireEvent.change(screen.getByTestId("memory-question"), { target: { value: "When is the deadline?" } });
    const askButton = screen.getByTestId("memory-ask-submit") as HTMLButtonElement;
    expect(askButton.disabled).toBe(true);
    await interact(() => fireEvent.click(screen.getByTestId("memory-consent")));
    await interact(() => fireEvent.click(askButton));
    expect(sent.at(-1)?.body).toEqual({ question: "When is the deadline?", session_ids: ["s1", "s2"], consent: true });
    expect(screen.getByTestId("memory-answer-block").textContent).toBe("The deadline moved to March.1");

    await interact(() => fireEvent.click(screen.getByTestId("memory-citation")));
    expect(screen.getByTestId("opened").textContent).toBe("s2 at c2");
  });

  it("opens a result's meeting at its passage", async () => {
    mount({ "POST /api/memory/search": () => ({ items: [meeting(4)], next_offset: null, window_limited: false }) });
    await search("deadline");
    await interact(() => fireEvent.click(screen.getByTestId("memory-result-open")));
    expect(screen.getByTestId("opened").textContent).toBe("s4 at m4");
  });

  it("refuses a query over 300 characters without a call, and says when search is not offered", async () => {
    const { sent } = mount({ "POST /api/memory/search": failure(404, "Request failed") });
    fireEvent.change(screen.getByTestId("memory-query"), { target: { value: "a".repeat(301) } });
    expect(screen.getByTestId("memory-query-too-long").textContent).toBe("The query is too long");
    expect((screen.getByTestId("memory-search-submit") as HTMLButtonElement).disabled).toBe(true);
    expect(sent).toEqual([]);

    await search("deadline");
    expect(screen.getByTestId("memory-search-error").textContent).toBe("Meeting search is off");
  });

  it("keeps at most five meetings chosen and names a refused question", async () => {
    const six = [1, 2, 3, 4, 5, 6].map(meeting);
    mount({
      "POST /api/memory/search": () => ({ items: six, next_offset: null, window_limited: false }),
      "POST /api/memory/ask": failure(429, "Too many requests"),
    });
    await search("deadline");
    for (const box of screen.getAllByTestId("memory-select")) await interact(() => fireEvent.click(box));
    expect(screen.getByTestId("memory-selection-max").textContent).toBe("You can select at most 5 meetings");
    expect(screen.getByTestId("memory-selected").textContent).toBe("Selected: 5");
    expect((screen.getByLabelText("Select the meeting “Meeting 6”") as HTMLInputElement).checked).toBe(false);

    await interact(() => fireEvent.click(screen.getByTestId("memory-ask-mode")));
    fireEvent.change(screen.getByTestId("memory-question"), { target: { value: "Who owns billing?" } });
    await interact(() => fireEvent.click(screen.getByTestId("memory-consent")));
    await interact(() => fireEvent.click(screen.getByTestId("memory-ask-submit")));
    expect(screen.getByTestId("memory-ask-error").textContent).toBe("Too many questions. Wait a minute");

    // The failure belonged to the meetings it was asked about.
    await interact(() => fireEvent.click(screen.getByLabelText("Remove the meeting “Meeting 5”")));
    expect(screen.queryByTestId("memory-ask-error")).toBeNull();
    expect(screen.getByTestId("memory-scope-changed").textContent).toBe("The set of meetings changed — ask again");
  });
});
