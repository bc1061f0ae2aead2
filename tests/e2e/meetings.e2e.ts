// Past meetings as a user meets them in the real app: a call started from the
// overview and transcribed by the real service is found by search, opens with the passage highlighted, gets a
// summary and a debrief, is exported as Markdown and deleted; chats that an
// older version kept in web storage move into the local database and stay
// visible only until someone signs in on this computer.
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  openDashboard,
  answerSaveDialog,
  click,
  dataOf,
  openOverlayMenu,
  overlayReady,
  say,
  serviceGet,
  signIn,
  signInToOverlay,
  startFreshApp,
  startService,
  stopDriver,
  switchTo,
  textOf,
  typeInto,
  visibleAppWindows,
  waitFor,
  type AppSession,
  type ServiceRun,
} from "./harness";

let service: ServiceRun;
let app: AppSession;

// Each test is a computer of its own: no key in the keyring, fresh web storage, settings and database.
beforeEach(async () => {
  service = await startService();
  app = await startFreshApp();
});

afterEach(async () => {
  await app.close();
  await service.stop();
});

afterAll(stopDriver);

type Session = { id: string; status: string };
type SessionDetail = { events: { kind: string; content: string }[] };

/** Waits for an element's text to hold the words; the failure names what was there instead. */
async function waitForText(selector: string, words: string, timeoutMs = 10_000): Promise<string> {
  return waitFor(async () => {
    const text = await textOf(app, selector);
    return text?.includes(words) ? text : undefined;
  }, timeoutMs).catch(async () => {
    throw new Error(`"${words}" never appeared in ${selector}; it shows: ${await textOf(app, selector)}`);
  });
}

describe("a meeting heard by the app", () => {
  it("is found, highlighted, summarised, debriefed, exported and deleted", async () => {
    const key = await signInToOverlay(app, "reviewer@example.org");

    // The overview's start button shows the overlay listening.
    await openDashboard(app, "/dashboard");
    await waitFor(async () => (await textOf(app, "[data-testid=overview-start]")) || undefined);
    await click(app, "[data-testid=overview-start]");
    const [session] = await waitFor(async () => {
      const { sessions } = await serviceGet<{ sessions: Session[] }>(key, "/api/sessions");
      return sessions.length ? sessions : undefined;
    }, 20_000);
    say("what is a hash map");
    await waitFor(async () => {
      const { events } = await serviceGet<SessionDetail>(key, `/api/sessions/${session.id}`);
      return events.some((event) => event.kind === "transcript" && event.content.includes("hash")) || undefined;
    }, 20_000);
    await switchTo(app, "main");
    await openOverlayMenu(app);
    await click(app, "[data-testid=overlay-end-talk]");
    await waitFor(async () => {
      const { sessions } = await serviceGet<{ sessions: Session[] }>(key, "/api/sessions");
      return sessions[0].status === "ended" || undefined;
    });

    // The meetings page lists it; a search finds the words and opens the meeting at them.
    await openDashboard(app, "/chats");
    await waitFor(async () => (await textOf(app, "[data-testid=meetings-row-title]")) || undefined);
    await typeInto(app, "[data-testid=memory-query]", "hash");
    await click(app, "[data-testid=memory-search-submit]");
    await waitForText("[data-testid=memory-result]", "hash");
    await click(app, "[data-testid=memory-result-open]");
    await waitFor(
      async () => (await dataOf(app, "[data-testid=meeting-source-status]", "status")) === "confirmed" || undefined,
    );
    expect(await textOf(app, "[data-testid=meeting-source-quote]")).toContain("hash");
    expect(await textOf(app, "[data-testid=meeting-conversation]")).toContain("hash map");

    await click(app, "[data-testid=meeting-tab-summary]");
    await click(app, "[data-testid=meeting-summary-generate]");
    await waitForText("[data-testid=meeting-summary-text]", "hash", 20_000);

    await click(app, "[data-testid=meeting-tab-debrief]");
    await waitForText("[data-testid=review-item]", "hash");
    await click(app, "[data-testid=review-grade]");
    await waitFor(async () => (await textOf(app, "[data-testid=review-note]")) || undefined);

    const file = join(mkdtempSync(join(tmpdir(), "quillora-export-")), "meeting.md");
    const before = visibleAppWindows();
    await click(app, "[data-testid=meeting-download]");
    await answerSaveDialog(file, before);
    await waitFor(() => existsSync(file) || undefined);
    const markdown = readFileSync(file, "utf8");
    expect(markdown).toMatch(/^# .+\n\n\*\*Created:\*\* .+\n\*\*Updated:\*\* .+\n\*\*Messages:\*\* 1\n\n---\n\n## /u);
    expect(markdown).toContain("hash map");

    await click(app, "[data-testid=meeting-delete]");
    await click(app, "[data-testid=meeting-delete-confirm]");
    await waitFor(async () => (await textOf(app, "[data-testid=meetings-empty]")) || undefined);
    expect((await serviceGet<{ sessions: Session[] }>(key, "/api/sessions")).sessions).toEqual([]);
  });
});

describe("chats from an older version", () => {
  it("move into the database at start and are hidden, not deleted, once someone signs in", async () => {
    const legacy = [
      {
        id: "legacy-1",
        title: "Old chat about O'Reilly; DROP TABLE conversations",
        createdAt: 1_700_000_000_000,
        updatedAt: 1_700_000_100_000,
        messages: [
          { id: "m1", role: "user", content: "How do I reverse a list?", timestamp: 1_700_000_000_000 },
          { id: "m2", role: "assistant", content: "Use reversed().", timestamp: 1_700_000_050_000 },
        ],
      },
    ];
    // Web storage as an older version left it: its chats, and no marker of a move.
    await app.driver.executeScript(
      `localStorage.setItem("chat_history", arguments[0]);
       localStorage.removeItem("chat_history_migrated_to_sqlite");
       location.reload();`,
      [JSON.stringify(legacy)],
    );
    await overlayReady(app);
    await waitFor(
      async () =>
        (await app.driver.executeScript(`return localStorage.getItem("chat_history_migrated_to_sqlite")`, [])) ===
          "true" || undefined,
    );

    await openDashboard(app, "/chats");
    await waitForText("[data-testid=meetings-row-title]", "O'Reilly");
    await click(app, "[data-testid=meetings-row-title]");
    await waitForText("[data-testid=meeting-conversation]", "Use reversed().");

    await switchTo(app, "main");
    await signIn(app, "newcomer@example.org");
    await openDashboard(app, "/chats");
    await waitFor(async () => (await textOf(app, "[data-testid=meetings-empty]")) || undefined);
    const kept = await app.invoke<{ n: number }[]>("plugin:sql|select", {
      db: "sqlite:quillora.db",
      query: "SELECT COUNT(*) AS n FROM conversations WHERE owner_account_id IS NULL",
      values: [],
    });
    expect(kept[0].n).toBe(1);
  });
});
