import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useLeaveGuard } from "../LeaveGuard";
import { handedOffProfileId, ProfileHandoffProvider } from "../ProfileHandoff";
import { fakeProfilesService, PROFILE_A, serverProfile } from "./fakeProfilesService";
import { renderWithAccount, Where, where } from "./harness";

afterEach(cleanup);

describe("a handed-off profile id", () => {
  it.each([
    [PROFILE_A, PROFILE_A],
    [PROFILE_A.toUpperCase(), PROFILE_A],
    [`${PROFILE_A}/`, null],
    [`${PROFILE_A}&utm=mail`, null],
    [PROFILE_A.replace(/-/g, ""), null],
    [PROFILE_A.replace("5f0c", "5g0c"), null],
    [`x${PROFILE_A.slice(1)}\n`, null],
    ["", null],
    [42, null],
    [null, null],
  ])("%j → %j", (id, accepted) => {
    expect(handedOffProfileId(id)).toBe(accepted);
  });
});

/** A page whose edits stay unsaved until its button is pressed. */
function EditingPage() {
  const [dirty, setDirty] = useState(true);
  useLeaveGuard(dirty);
  return (
    <button type="button" data-testid="save-edits" onClick={() => setDirty(false)}>
      save
    </button>
  );
}

/** The dashboard on /chats with one queued hand-off, optionally holding unsaved edits. */
async function open(
  queued: string,
  { editing = false, service = fakeProfilesService([serverProfile(PROFILE_A)]) } = {},
) {
  const queue = [queued];
  const transport = await renderWithAccount(
    {
      service,
      path: "/chats",
      handlers: {
        take_profile_handoff: () => queue[0] ?? null,
        acknowledge_profile_handoff: ({ id }) => {
          if (queue[0] === id) queue.shift();
          return null;
        },
      },
    },
    (port) => (
      <ProfileHandoffProvider port={port}>
        <Where />
        {editing && <EditingPage />}
      </ProfileHandoffProvider>
    ),
  );
  return { service, queue, transport };
}

const notice = () => screen.queryByTestId("profile-handoff-notice")?.textContent ?? null;

describe("opening a handed-off profile", () => {
  it("confirms the id, fetches the profile once the account is known and opens it", async () => {
    const { service, queue } = await open(PROFILE_A.toUpperCase());
    await waitFor(() => expect(where()).toBe(`/profiles?id=${PROFILE_A}`));
    expect(queue).toEqual([]);
    expect(service.sent()).toEqual([`GET /api/profiles/${PROFILE_A}`]);
    expect(notice()).toBeNull();
  });

  it.each([
    [404, "Profile not found"],
    [500, "Couldn't save the profile"],
  ])("stays where it is when the fetch fails with %d, telling why", async (status, text) => {
    const service = fakeProfilesService([serverProfile(PROFILE_A)]);
    service.failNext(`GET /api/profiles/${PROFILE_A}`, status, "Nope");
    await open(PROFILE_A, { service });
    await waitFor(() => expect(notice()).toBe(text));
    expect(where()).toBe("/chats");
  });

  it("asks the page with unsaved edits first: staying holds the profile until the edits are saved", async () => {
    await open(PROFILE_A, { editing: true });
    await screen.findByTestId("leave-dialog");
    await act(async () => fireEvent.click(screen.getByTestId("leave-stay")));
    expect(notice()).toBe("Save your changes to open the profile from the browser");
    expect(where()).toBe("/chats");

    await act(async () => fireEvent.click(screen.getByTestId("save-edits")));
    expect(where()).toBe(`/profiles?id=${PROFILE_A}`);
    expect(notice()).toBeNull();
  });

  it("opens the profile at once when the user drops the unsaved edits", async () => {
    await open(PROFILE_A, { editing: true });
    await screen.findByTestId("leave-dialog");
    await act(async () => fireEvent.click(screen.getByTestId("leave-discard")));
    expect(where()).toBe(`/profiles?id=${PROFILE_A}`);
    expect(screen.queryByTestId("leave-dialog")).toBeNull();
  });
});
