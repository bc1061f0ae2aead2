import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LeaveGuardProvider } from "../LeaveGuard";
import { CONSENT_KEY, MAX_FILE_BYTES } from "../profileRules";
import { ProfilesPage } from "../ProfilesPage";
import { ProfilesProvider } from "../ProfilesProvider";
import { ProfilesSidebarList } from "../ProfilesSidebarList";
import {
  fakeProfilesService,
  PROFILE_A,
  PROFILE_B,
  serverDocument,
  type ServerProfile,
  serverProfile,
} from "./fakeProfilesService";
import { renderWithAccount, Where, where } from "./harness";

type Service = ReturnType<typeof fakeProfilesService>;

/** The profiles page and the sidebar's entries at `path`, over this service. */
async function openPage(service: Service, path: string, { signedIn = true } = {}) {
  const onModeChanged = vi.fn();
  await renderWithAccount({ service, path, signedIn }, () => (
    <ProfilesProvider onModeChanged={onModeChanged}>
      <LeaveGuardProvider>
        <nav data-testid="sidebar">
          <ProfilesSidebarList />
        </nav>
        <Routes>
          <Route path="/profiles" element={<ProfilesPage />} />
          <Route path="*" element={null} />
        </Routes>
        <Where />
      </LeaveGuardProvider>
    </ProfilesProvider>
  ));
  return { onModeChanged };
}

const field = (name: string) => screen.getByTestId(`profile-${name}`) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const click = (testId: string) => act(async () => fireEvent.click(screen.getByTestId(testId)));
const status = () => screen.getByTestId("profile-save-status").textContent;
const writes = (service: Service) => service.sent().filter((request) => !request.startsWith("GET"));

const interview = (overrides: Partial<ServerProfile> = {}) =>
  serverProfile(PROFILE_A, { name: "Staff engineer interview", brief: "Get the offer", ...overrides });

beforeEach(() => localStorage.setItem(CONSENT_KEY, "true"));
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("the profiles list", () => {
  it("shows each profile with its mode and files, the active one marked, in the page and the sidebar", async () => {
    const service = fakeProfilesService(
      [interview({ documents: [serverDocument("d1")] }), serverProfile(PROFILE_B, { name: "Acme", mode: "sales" })],
      PROFILE_B,
    );
    await openPage(service, "/profiles");
    const rows = await screen.findAllByTestId("profiles-row");
    expect(rows.map((row) => row.textContent)).toEqual([
      "Staff engineer interviewGeneral conversation1 file",
      "AcmeSales call0 filesActive",
    ]);
    const sidebar = within(screen.getByTestId("sidebar"));
    expect(sidebar.getAllByTestId("sidebar-profile").map((entry) => entry.textContent)).toEqual([
      "Staff engineer interview",
      "Acme ●",
    ]);
    expect(sidebar.getByTestId("sidebar-new-profile").getAttribute("href")).toBe("/profiles?new=1");
  });

  it("tells a list that failed to load by its key", async () => {
    const service = fakeProfilesService([interview()]);
    service.failNext("GET /api/profiles", 429, "Slow down");
    await openPage(service, "/profiles");
    expect((await screen.findByTestId("profiles-error")).textContent).toBe("Too many requests. Wait a minute");
  });

  it("asks for a sign-in while signed out", async () => {
    const service = fakeProfilesService([interview()]);
    await openPage(service, "/profiles", { signedIn: false });
    expect(screen.getByTestId("profiles-sign-in").textContent).toContain("Sign in to have your profiles everywhere");
    expect(service.sent()).toEqual([]);
  });
});

describe("a new profile", () => {
  it("starts from a template's name, mode and placeholders and is created with the user's consent", async () => {
    localStorage.removeItem(CONSENT_KEY);
    const service = fakeProfilesService();
    await openPage(service, "/profiles?new=1");
    await click("template-client");

    expect(field("name").value).toBe("Client meeting");
    expect(field("mode").value).toBe("sales");
    expect(field("brief").placeholder).toBe("Understand the client's problem and agree on the next step");
    expect(field("them").placeholder).toBe("Who the client is, what they do, what matters to them");
    type("brief", "Agree on a pilot");

    await click("profile-save");
    expect(screen.getByTestId("profiles-error").textContent).toBe("Your consent is needed to save the materials");
    expect(writes(service)).toEqual([]);

    await act(async () => fireEvent.click(screen.getByTestId("profile-consent")));
    expect(localStorage.getItem(CONSENT_KEY)).toBe("true");
    await click("profile-save");
    expect(service.state.requests.find((request) => request.method === "POST")?.body).toEqual({
      name: "Client meeting",
      mode: "sales",
      brief: "Agree on a pilot",
      about: "",
      them: "",
      consent: true,
    });
    const created = service.state.profiles[0].id;
    await waitFor(() => expect(where()).toBe(`/profiles?id=${created}`));
    await waitFor(() => expect(status()).toBe("Saved — make the profile active so I use it"));
  });
});

describe("editing a profile", () => {
  it("saves the edited texts on the profile's revision, and not while a text is over its limit", async () => {
    const service = fakeProfilesService([interview({ editRevision: 3 })]);
    await openPage(service, `/profiles?id=${PROFILE_A}`);
    await screen.findByTestId("profile-name");
    expect(field("brief").value).toBe("Get the offer");
    expect(field("about").placeholder).toBe("My experience and strengths");

    type("about", "x".repeat(30_001));
    expect(screen.getByTestId("profile-about-count").textContent).toBe("30001 / 30000");
    expect(field("save").disabled).toBe(true);

    type("about", "Ten years of Go");
    type("name", "Staff interview");
    expect(status()).toBe("You have unsaved changes");
    await click("profile-save");

    expect(service.state.requests.find((request) => request.method === "PUT")?.body).toEqual({
      name: "Staff interview",
      mode: "general",
      brief: "Get the offer",
      about: "Ten years of Go",
      them: "",
      expectedRevision: 3,
      consent: true,
    });
    expect(status()).toBe("Saved — make the profile active so I use it");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Staff interview");
  });

  it("tells a save refused as stale by its key", async () => {
    const service = fakeProfilesService([interview()]);
    service.failNext(`PUT /api/profiles/${PROFILE_A}`, 409, "Changed", "profile_conflict");
    await openPage(service, `/profiles?id=${PROFILE_A}`);
    await screen.findByTestId("profile-name");
    type("name", "Mine");
    await click("profile-save");
    expect(screen.getByTestId("profiles-error").textContent).toBe("The profile changed elsewhere — reload the page");
    expect(status()).toBe("You have unsaved changes");
  });

  it("asks before a link leaves unsaved edits: staying keeps them, dropping them leaves", async () => {
    const service = fakeProfilesService([interview()]);
    await openPage(service, `/profiles?id=${PROFILE_A}`);
    await screen.findByTestId("profile-name");
    type("name", "Half-typed");

    await click("profile-back");
    expect(screen.getByTestId("leave-dialog").textContent).toContain("Leave without saving?");
    await click("leave-stay");
    expect(where()).toBe(`/profiles?id=${PROFILE_A}`);
    expect(field("name").value).toBe("Half-typed");

    await click("sidebar-new-profile");
    await click("leave-discard");
    expect(where()).toBe("/profiles?new=1");
    expect(screen.getByTestId("profile-templates")).toBeTruthy();
  });

  it("is deleted only after the user confirms, then the list shows without it", async () => {
    const service = fakeProfilesService([interview({ editRevision: 2 }), serverProfile(PROFILE_B, { name: "Acme" })]);
    await openPage(service, `/profiles?id=${PROFILE_A}`);
    await screen.findByTestId("profile-name");
    await click("profile-delete");
    expect(screen.getByTestId("profile-delete-confirm").textContent).toContain(
      "Delete the profile “Staff engineer interview”? This can't be undone.",
    );
    expect(writes(service)).toEqual([]);

    await click("profile-delete-confirmed");
    expect(writes(service)).toEqual([`DELETE /api/profiles/${PROFILE_A}?expectedRevision=2`]);
    expect(where()).toBe("/profiles");
    expect(screen.getAllByTestId("profiles-row").map((row) => row.textContent)).toEqual([
      "AcmeGeneral conversation0 files",
    ]);
  });
});

describe("a profile's documents", () => {
  const upload = (file: File) =>
    act(async () => fireEvent.change(screen.getByTestId("profile-document-file"), { target: { files: [file] } }));

  it("show their role, status and pages; a file over 20 MiB is refused without sending it", async () => {
    const documents = [serverDocument("d1", { filename: "cv.pdf", role: "about_me", status: "no_text", pages: 3 })];
    const service = fakeProfilesService([interview({ documents })]);
    await openPage(service, `/profiles?id=${PROFILE_A}`);
    expect((await screen.findByTestId("profile-document")).textContent).toBe(
      "cv.pdfAbout meNo textPages: 3Remove file",
    );

    const huge = new File(["%PDF"], "portfolio.pdf", { type: "application/pdf" });
    Object.defineProperty(huge, "size", { value: MAX_FILE_BYTES + 1 });
    await upload(huge);
    expect(screen.getByTestId("profile-documents-error").textContent).toBe("The file is too large");
    expect(writes(service)).toEqual([]);
  });
});

describe("activating a profile", () => {
  it("hands its mode on, marks it active and shows its facts, which the user confirms", async () => {
    const service = fakeProfilesService([interview(), serverProfile(PROFILE_B, { name: "Acme", mode: "sales" })]);
    service.state.facts = {
      facts: [
        {
          id: "f1",
          statement: "Led the payments team",
          value: "8 people",
          role: null,
          project: "Checkout",
          period: "2021–2023",
          source_quote: "I led a team of eight",
          status: "extracted",
        },
      ],
      extractedAt: "2026-03-01T10:00:00Z",
      stale: true,
    };
    const { onModeChanged } = await openPage(service, `/profiles?id=${PROFILE_B}`);
    await screen.findByTestId("profile-name");
    expect(screen.queryByTestId("profile-facts")).toBeNull();

    await click("profile-activate");
    expect(onModeChanged).toHaveBeenCalledWith("sales");
    expect(screen.getByTestId("profile-active").textContent).toBe("Active profile");

    expect((await screen.findByTestId("fact-text")).textContent).toBe("Led the payments team — 8 people");
    expect(screen.getByTestId("fact-detail").textContent).toBe("Checkout · 2021–2023");
    expect(screen.getByTestId("facts-stale").textContent).toBe("Your résumé changed — refresh the facts");
    await click("fact-confirm");
    expect(service.state.facts.facts[0].status).toBe("confirmed");
    expect(screen.getByTestId("fact-status").textContent).toBe("Confirmed");
  });
});
