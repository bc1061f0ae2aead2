import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { createI18n } from "../../i18n";
import type { NativePort } from "../../shell/bridge";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { UpdatePrompt, type UpdateStatus } from "../UpdatePrompt";

const idle: UpdateStatus = {
  phase: "idle",
  currentVersion: "0.1.7",
  version: null,
  notes: null,
  percent: null,
  error: null,
  meetingActive: false,
  lastCheckedAt: null,
  packageManager: null,
};

function nativeSide(start: UpdateStatus, applyRefusal?: string) {
  const { transport, port } = fakeNative({
    update_status: () => start,
    update_apply: () => {
      if (applyRefusal) throw applyRefusal;
      return null;
    },
  });
  const change = (status: Partial<UpdateStatus>) =>
    act(async () => transport.emit("update-state-changed", { ...idle, ...status }));
  return { port, change, applied: () => transport.argsOf("update_apply").length };
}

async function mount(port: NativePort) {
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <UpdatePrompt port={port} />
      </I18nextProvider>,
    );
  });
}

const prompt = () => screen.queryByTestId("update-prompt");

describe("the update prompt", () => {
  afterEach(cleanup);

  it("opens once per ready version, and not during a meeting", async () => {
    const native = nativeSide({
      ...idle,
      phase: "ready",
      version: "0.2.0",
      notes: "Faster hints",
      meetingActive: true,
    });
    await mount(native.port);
    expect(prompt()).toBeNull();

    await native.change({ phase: "ready", version: "0.2.0", notes: "Faster hints" });
    expect(prompt()?.textContent).toContain("Version 0.2.0 is available.");
    expect(prompt()?.textContent).toContain("Faster hints");
    fireEvent.click(screen.getByText("Later"));
    expect(prompt()).toBeNull();

    await native.change({ phase: "ready", version: "0.2.0" });
    expect(prompt()).toBeNull();
    await native.change({ phase: "ready", version: "0.2.1" });
    expect(prompt()?.textContent).toContain("No release notes");
  });

  it("tells a package-managed program of the update with the package manager's way and offers no install", async () => {
    const note =
      "Quillora was installed by the system's package manager (package quillora), which installs this update";
    const native = nativeSide({ ...idle, phase: "available", version: "0.2.0" });
    await mount(native.port);
    expect(prompt()).toBeNull();
    await native.change({ phase: "available", version: "0.2.0", packageManager: note });
    expect(screen.getByTestId("update-package-manager").textContent).toBe(note);
    expect(screen.queryByTestId("update-install")).toBeNull();
  });

  it("installs on request and says why the native side refused", async () => {
    const native = nativeSide({ ...idle, phase: "ready", version: "0.2.0" }, "meeting_active");
    await mount(native.port);
    await act(async () => fireEvent.click(screen.getByTestId("update-install")));
    expect(native.applied()).toBe(1);
    expect(screen.getByRole("alert").textContent).toBe("I don't update during a call");

    await native.change({ phase: "applying", version: "0.2.0" });
    expect((screen.getByTestId("update-install") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("update-install").textContent).toBe("Installing…");
  });
});
