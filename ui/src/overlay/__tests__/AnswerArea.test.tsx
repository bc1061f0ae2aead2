import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AnswerVersions, LiveSourceBinding } from "../../answers";
import type { CopilotResult, HistoryEntry } from "../../hints";
import { createI18n } from "../../i18n";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { AnswerArea } from "../AnswerArea";
import { fakeCopilot } from "./fakeCopilot";

afterEach(cleanup);

const i18n = createI18n("en");

const entry = (episode: number, answer: string, liveSources: LiveSourceBinding | null = null): HistoryEntry => ({
  episode,
  question: `Question ${episode}?`,
  answer,
  state: "confirmed",
  corrected: false,
  liveSources,
  firstTokenMs: 420,
  seen: true,
  replaced: null,
});

const FIRST = entry(1, "Because it is safe and fast.");
const SECOND = entry(2, "Go is simple.");

const rewording = (of: number, n: number, answer: string, action: "shorter" | "deeper") => ({
  episode: 2_000_000_001 + n,
  of,
  action,
  question: `Question ${of}?`,
  answer,
  state: "confirmed" as const,
  liveSourcesPending: false,
  liveSources: null,
});

function mount(over: Partial<CopilotResult>) {
  const { port, transport } = fakeNative({ open_dashboard: () => null, "plugin:event|emit_to": () => null });
  const shown = (next: Partial<CopilotResult>) => (
    <I18nextProvider i18n={i18n}>
      <AnswerArea port={port} copilot={fakeCopilot({ ...over, ...next })} />
    </I18nextProvider>
  );
  const { rerender } = render(shown({}));
  return { transport, show: (next: Partial<CopilotResult>) => rerender(shown(next)) };
}

const answerText = () => screen.getByTestId("answer-text").textContent;
const versionChoice = () => screen.queryByTestId("overlay-answer-version") as HTMLSelectElement | null;

describe("the re-wordings of an answer", () => {
  const versions: AnswerVersions = new Map([
    [1, { refined: [rewording(1, 0, "Safe.", "shorter"), rewording(1, 1, "Safe, fast, no GC.", "deeper")], chosen: 1 }],
  ]);

  it("are still there after stepping to another answer and back, and can be switched", () => {
    const { show } = mount({ answer: FIRST, versions });
    expect(answerText()).toBe("Safe.");

    show({ answer: SECOND });
    expect(answerText()).toBe("Go is simple.");
    expect(versionChoice()).toBeNull();

    show({ answer: FIRST });
    expect(answerText()).toBe("Safe.");
    expect([...versionChoice()!.options].map((option) => [option.value, option.textContent])).toEqual([
      ["0", "Version 1"],
      ["1", "Version 2 · Shorter"],
      ["2", "Version 3 · Deeper"],
    ]);
    expect(versionChoice()!.value).toBe("1");
    // A re-wording's own first words are no answer to the question's speech.
    expect(screen.queryByTestId("answer-latency")).toBeNull();
  });

  it("passes the choice on, and shows the answer as first given when chosen", () => {
    const chooseVersion = vi.fn();
    const { show } = mount({ answer: FIRST, versions, chooseVersion });
    fireEvent.change(versionChoice()!, { target: { value: "0" } });
    expect(chooseVersion).toHaveBeenCalledWith(1, 0);

    show({ versions: new Map([[1, { ...versions.get(1)!, chosen: 0 }]]) });
    expect(answerText()).toBe("Because it is safe and fast.");
    expect(screen.getByTestId("answer-latency")).toBeTruthy();
  });

  it.each([
    ["the answer being re-worded", FIRST, true],
    ["another answer", SECOND, false],
  ])("say they are being written only on %s", (_, answer, busy) => {
    mount({ answer, refineRunning: { of: 1, waiting: true } });
    expect(screen.getByTestId("answer-refine-shorter")).toHaveProperty("disabled", busy);
  });
});

describe("the sources of an answer", () => {
  const binding: LiveSourceBinding = {
    ownerId: "acc-1",
    sessionId: "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
    requestId: "r1",
    sources: [
      {
        relation: "question",
        token: "tok-question",
        eventId: "7a4c1e2b-3d5f-4a6b-8c9d-0e1f2a3b4c5d",
        version: "a".repeat(64),
        quote: "Why did you pick Rust?",
        at: "2026-12-15T10:00:05Z",
      },
      {
        relation: "question",
        token: "tok-earlier",
        eventId: "8b5d2f3c-4e6a-4b7c-9d0e-1f2a3b4c5d6e",
        version: "c".repeat(64),
        quote: "And before that?",
        at: null,
      },
      {
        relation: "profile_fact",
        token: "tok-fact",
        profileId: "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e",
        profileRevision: 2,
        profileName: "Backend",
        factId: "f1",
        factVersion: "b".repeat(64),
        quote: "Five years of Rust",
        answerExcerpt: "Because it is safe and fast.",
        originalQuote: "I have written Rust for five years",
      },
    ],
  };
  const withSources = entry(1, "Because it is safe and fast.", binding);
  const sourcesView = () => screen.queryByTestId("overlay-answer-sources-view");

  it("show in the panel what the question was and which profile facts the answer used", () => {
    mount({ answer: withSources });
    fireEvent.click(screen.getByTestId("overlay-answer-sources"));

    expect(screen.queryByTestId("answer-view")).toBeNull();
    const [question, earlier, fact] = screen.getAllByTestId("overlay-source");
    const time = new Date("2026-12-15T10:00:05Z").toLocaleTimeString("en", {
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    expect(question.textContent).toContain(`The other side's question · ${time}`);
    expect(question.textContent).toContain("Why did you pick Rust?");
    expect(earlier.textContent).toContain("The other side's question · Time not recorded");
    expect(fact.textContent).toContain("Profile fact · Profile “Backend”");
    expect(fact.textContent).toContain("Five years of Rust");
    expect(fact.textContent).toContain("Original quote I have written Rust for five years");
    expect(fact.textContent).toContain("Answer excerpt Because it is safe and fast.");
    expect(within(fact).queryByRole("button")).toBeNull();
  });

  it("open the meeting in the dashboard at the question chosen", async () => {
    const { transport } = mount({ answer: withSources });
    fireEvent.click(screen.getByTestId("overlay-answer-sources"));
    const earlier = screen.getAllByTestId("overlay-source")[1];
    await act(async () => fireEvent.click(within(earlier).getByTestId("overlay-source-open")));

    expect(transport.argsOf("open_dashboard")).toEqual([{ route: null }]);
    expect(transport.argsOf("plugin:event|emit_to")).toEqual([
      {
        target: "dashboard",
        event: "navigate-live-answer-source",
        payload: { ownerId: "acc-1", sessionId: binding.sessionId, token: "tok-earlier" },
      },
    ]);
  });

  it("go back to the answer on request, and close when another answer is shown", () => {
    const { show } = mount({ answer: withSources });
    fireEvent.click(screen.getByTestId("overlay-answer-sources"));
    fireEvent.click(screen.getByTestId("overlay-sources-back"));
    expect(sourcesView()).toBeNull();
    expect(answerText()).toBe("Because it is safe and fast.");

    fireEvent.click(screen.getByTestId("overlay-answer-sources"));
    show({ answer: SECOND });
    show({ answer: withSources });
    expect(sourcesView()).toBeNull();
  });

  it("are not offered for an answer without any", () => {
    mount({ answer: entry(1, "Because.", { ...binding, sources: [] }) });
    expect(screen.queryByTestId("overlay-answer-sources")).toBeNull();
  });
});
