import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativePort } from "../../shell/bridge";
import { ACTIVE_PROFILE_RELOAD_MS, ProfilesProvider, useActiveProfileName } from "../ProfilesProvider";
import { fakeProfilesService, PROFILE_A, PROFILE_B, serverProfile } from "./fakeProfilesService";
import { renderWithAccount } from "./harness";

function ReadyLine({ port }: { port: NativePort }) {
  const name = useActiveProfileName(port);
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

  it("follows the service every minute, whenever the window regains focus and when the dashboard says so", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const service = fakeProfilesService(profiles(), PROFILE_A);
    const transport = await renderWithAccount({ service, path: "/" }, (port) => (
      <ProfilesProvider>
        <ReadyLine port={port} />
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

    service.state.activeId = PROFILE_A; // made active in the dashboard
    await act(async () => transport.emit("profiles-changed", null));
    await settle();
    expect(ready()).toBe("Interview");
  });

  it("asks nothing while signed out", async () => {
    const service = fakeProfilesService(profiles(), PROFILE_A);
    await renderWithAccount({ service, path: "/", signedIn: false }, (port) => (
      <ProfilesProvider>
        <ReadyLine port={port} />
      </ProfilesProvider>
    ));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(ready()).toBe("none");
    expect(service.sent()).toEqual([]);
  });
});
