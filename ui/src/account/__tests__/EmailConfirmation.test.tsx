import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../i18n";
import { AccountProvider } from "../AccountProvider";
import { CONFIRMATION_POLL_MS, EmailConfirmation } from "../EmailConfirmation";
import { ada, fakeService, nativeSide, type Route, settle } from "./accountFakes";

createI18n("en");
beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A signed-in window whose service says what `service.verified` holds.
async function mount(resend: Route = () => [200, { sent: true, verified: false }]) {
  const service = { verified: false };
  const { client, calls } = fakeService({
    "/api/me": () => [200, { account: ada, verified: service.verified }],
    "/api/auth/resend-verification": resend,
  });
  await act(async () => {
    render(
      <AccountProvider port={nativeSide("k1").port} client={client}>
        <EmailConfirmation />
      </AccountProvider>,
    );
  });
  await settle(() => calls.length > 0 && !!screen.queryByTestId("email-confirmation"));
  return { service, calls };
}

const notice = () => screen.queryByTestId("email-confirmation")?.textContent ?? "";
const status = () => screen.queryByTestId("confirmation-status")?.textContent ?? "";

describe("the email confirmation notice", () => {
  it("names the address to confirm, and looks again each time the user comes back to the window", async () => {
    const { service } = await mount();
    expect(notice()).toContain("Confirm ada@example.org — the email is in your inbox.");

    fireEvent.focus(window);
    expect(status()).toBe("Checking confirmation…");
    await settle(() => status() === "The email isn't confirmed yet");

    service.verified = true;
    fireEvent.focus(window);
    await settle(() => notice() === "Email confirmed");
  });

  it("notices a confirmation made elsewhere while the page stays open", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { service, calls } = await mount();
    service.verified = true;
    const asked = calls.length;
    await act(async () => void vi.advanceTimersByTime(CONFIRMATION_POLL_MS));
    await settle(() => notice() === "Email confirmed");
    expect(calls.length).toBe(asked + 1);
  });

  it.each([
    [[200, { sent: true, verified: false }], "Email sent"],
    [
      [429, { error: "The email was just sent, try again later", code: "rate_limited" }],
      "The email was just sent, try again later",
    ],
    [[502, { error: "The email could not be sent", code: "mail_failed" }], "Couldn't send the email"],
  ] as [[number, unknown], string][])("tells how a resend went: %j", async (answer, told) => {
    await mount(() => answer);
    fireEvent.click(screen.getByTestId("resend-confirmation"));
    expect(screen.getByTestId("resend-confirmation").textContent).toBe("Sending…");
    await settle(() => status() === told);
    expect(screen.getByTestId("resend-confirmation").hasAttribute("disabled")).toBe(false);
  });

  it("turns into the confirmation when the address was confirmed before the resend", async () => {
    await mount(() => [200, { sent: false, verified: true }]);
    fireEvent.click(screen.getByTestId("resend-confirmation"));
    await settle(() => notice() === "Email confirmed");
  });

  it("shows nothing for an address confirmed before the page opened", async () => {
    const { client, calls } = fakeService({ "/api/me": () => [200, { account: ada, verified: true }] });
    await act(async () => {
      render(
        <AccountProvider port={nativeSide("k1").port} client={client}>
          <EmailConfirmation />
        </AccountProvider>,
      );
    });
    await settle(() => calls.length > 0);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByTestId("email-confirmation")).toBeNull();
  });
});
