import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ACTIVE_PROFILE_RELOAD_MS, ProfilesProvider, useActiveProfileName } from "../ProfilesProvider";
import { fakeProfilesService, PROFILE_A, PROFILE_B, serverProfile } from "./fakeProfilesService";
import { renderWithAccount } from "./harness";

function ReadyLine() {
  const name = useActiveProfileName();
  return <p data-testid="ready">{name ?? "none"}</p>;
}

const ready = () => screen.getByTestId("ready").textContent;
/** Lets the pending requests answer (only intervals are faked). */
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the overlay's active profile name", () => {
  const profiles = () => [serverProfile(PROFILE_A, { name: "Interview" }), serverProfile(PROFILE_B, { name: "Acme" })];

  it("follows the service every minute and whenever the window regains focus", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const service = fakeProfilesService(profiles(), PROFILE_A);
    await renderWithAccount({ service, path: "/" }, () => (
      <ProfilesProvider>
        <ReadyLine />
      </ProfilesProvider>
    ));
    await settle();
    expect(ready()).toBe("Interview");

    service.state.activeId = PROFILE_B; // made active on another computer
    await act(async () => window.dispatchEvent(new Event("focus")));
    await settle();
    expect(ready()).toBe("Acme");

    service.state.activeId = null;
    await act(async () => vi.advanceTimersByTime(ACTIVE_PROFILE_RELOAD_MS));
    await settle();
    expect(ready()).toBe("none");
  });

  it("asks nothing while signed out", async () => {
    const service = fakeProfilesService(profiles(), PROFILE_A);
    await renderWithAccount({ service, path: "/", signedIn: false }, () => (
      <ProfilesProvider>
        <ReadyLine />
      </ProfilesProvider>
    ));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(ready()).toBe("none");
    expect(service.sent()).toEqual([]);
  });
});
