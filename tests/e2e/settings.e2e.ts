// The dashboard's settings as a user works them: a profile made from a
// template, given a PDF and activated, shapes the next call and the
// instructions of its answers (the service's model is a stand-in that records
// what it was asked, in the model chosen on the same page); capture protection
// switched on the audio page is followed by the tray; a shortcut recorded on
// the shortcuts page works system-wide; with meeting prompts on, a call
// starting in another program makes the overlay invite to listen; a link
// naming a profile opens it in the running app.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  openDashboard,
  appBinary,
  appProcesses,
  click,
  dataOf,
  findWindow,
  say,
  screenshot,
  startChatStandIn,
  SERVICE_BASE,
  serviceGet,
  signInToOverlay,
  startFreshApp,
  startListening,
  startService,
  stopDriver,
  switchTo,
  textOf,
  typeInto,
  waitFor,
  xdotool,
  type AppSession,
  type ChatStandIn,
  type ServiceRun,
} from "./harness";

let service: ServiceRun;
let app: AppSession;
let key: string;
let model: ChatStandIn;

beforeEach(async () => {
  model = await startChatStandIn(["Keys hash ", "to buckets."]);
  service = await startService({ env: { QUILLORA_CHAT_URL: model.url, QUILLORA_CHAT_MODEL: "stand-in-model" } });
  app = await startFreshApp();
  key = await signInToOverlay(app, "settings@example.org");
});

afterEach(async () => {
  await app.close();
  await service.stop();
  model.server.close();
});

afterAll(stopDriver);

/** A one-page PDF with the text on it, laid out as a PDF writer does. */
function pdfFile(text: string): string {
  const content = `BT /F1 12 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((object, index) => {
    const at = pdf.length;
    pdf += `${index + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  pdf += offsets.map((at) => `${String(at).padStart(10, "0")} 00000 n \n`).join("");
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const path = join(mkdtempSync(join(tmpdir(), "quillora-cv-")), "cv.pdf");
  writeFileSync(path, pdf, "latin1");
  return path;
}

describe("the dashboard's settings", () => {
  it("make a sales profile from a template, read its PDF, and start the next call in its mode, answered with it", async () => {
    await openDashboard(app, "/profiles?new=1");
    await click(app, "[data-testid=template-client]");
    await waitFor(async () => (await textOf(app, "[data-testid=profile-name]")) !== null || undefined);
    await app.driver.executeScript(`document.querySelector("[data-testid=profile-name]").value = ""`, []);
    await typeInto(app, "[data-testid=profile-name]", "Acme renewal call");
    await click(app, "[data-testid=profile-consent]");
    await click(app, "[data-testid=profile-save]");
    await waitFor(async () => (await textOf(app, "[data-testid=profile-activate]")) || undefined);

    await typeInto(app, "[data-testid=profile-document-file]", pdfFile("I sold databases to banks for six years"));
    await waitFor(async () => (await textOf(app, "[data-testid=profile-document]"))?.includes("cv.pdf"), 20_000);
    await click(app, "[data-testid=profile-activate]");
    await waitFor(async () => (await textOf(app, "[data-testid=profile-active]")) || undefined);
    expect(await textOf(app, "[data-testid=sidebar-profile]")).toContain("Acme renewal call");
    // The answers' model, chosen among those the service offers (the list is on the profiles page).
    await click(app, "[data-testid=profile-back]");
    await waitFor(async () => (await textOf(app, "[data-testid=model-choice]"))?.includes("stand-in-model"));
    await app.driver.executeScript(
      `const picker = document.querySelector("[data-testid=model-choice]");
       picker.value = "stand-in-model";
       picker.dispatchEvent(new Event("change", { bubbles: true }));`,
      [],
    );
    await screenshot("dashboard-profile");

    const [profile] = (
      await serviceGet<{ profiles: { id: string; documents: number; active: boolean }[] }>(key, "/api/profiles")
    ).profiles;
    expect(profile).toMatchObject({ documents: 1, active: true });

    // The overlay names the profile, and the call it starts is a sales call.
    await switchTo(app, "main");
    await waitFor(async () => (await textOf(app, "[data-testid=overlay-status]"))?.includes("Acme renewal call"));
    await startListening(app);
    const [session] = (await serviceGet<{ sessions: { mode: string }[] }>(key, "/api/sessions")).sessions;
    expect(session.mode).toBe("sales");

    // The first question heard is answered with the profile's instructions, by the chosen model.
    say("what is a hash map");
    const asked = await waitFor(() => model.requests.find(({ stream }) => stream), 30_000);
    expect(asked.model).toBe("stand-in-model");
    const [instructions] = asked.messages;
    expect(instructions.role).toBe("system");
    expect(instructions.content).toContain("live sales conversation");
    expect(instructions.content).toContain('The user\'s profile "Acme renewal call"');
    await waitFor(async () => (await textOf(app, "[data-testid=answer-text]"))?.includes("Keys hash to buckets"));
  });

  it("open a profile that a link hands to the running app", async () => {
    const made = await fetch(`${SERVICE_BASE}/api/profiles`, {
      method: "POST",
      headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
      body: JSON.stringify({ name: "Handed over", consent: true }),
    });
    const { id } = ((await made.json()) as { profile: { id: string } }).profile;
    await openDashboard(app, "/dashboard");
    // The link may name the profile in capitals; the app opens it by its lower-case id.
    const second = spawnSync(appBinary, [`quillora://profiles?id=${id.toUpperCase()}`], {
      timeout: 20_000,
      env: process.env,
    });
    expect(second.status).toBe(0);
    const page = () => app.driver.executeScript("return location.pathname + location.search", []);
    await waitFor(async () => (await page()) === `/profiles?id=${id}` || undefined);
    await waitFor(async () => (await textOf(app, "[data-testid=profile-editor] h2"))?.includes("Handed over"));
    expect(appProcesses()).toHaveLength(1);
  });

  it("switch capture protection on the audio page, with the tray following", async () => {
    await openDashboard(app, "/audio");
    const protection = "[data-testid=content-protection]";
    await waitFor(
      async () =>
        (await app.driver.executeScript(`return !document.querySelector(arguments[0])?.disabled`, [protection])) ||
        undefined,
    );
    const trayIcon = () => {
      try {
        return xdotool("search", "--name", "Quillora$");
      } catch {
        return "";
      }
    };
    const checked = () =>
      app.driver.executeScript(`return document.querySelector(arguments[0])?.checked === true`, [protection]);
    await waitFor(async () => (await checked()) || undefined); // on from the start
    await click(app, protection);
    await waitFor(async () => (await app.invoke("get_content_protected")) === false || undefined);
    await waitFor(() => trayIcon() || undefined);
    await screenshot("dashboard-audio");

    // Switched back elsewhere (the overlay's own command), the page follows.
    await switchTo(app, "main");
    await app.invoke("set_content_protected", { enabled: true });
    await switchTo(app, "dashboard");
    await waitFor(async () => (await checked()) || undefined);
  });

  it("switch on meeting prompts, after which a program recording the microphone makes the overlay invite to listen", async () => {
    await openDashboard(app, "/appearance");
    await waitFor(async () => (await textOf(app, "[data-testid=appearance-page]")) || undefined);
    await click(app, "[data-testid=meeting-invite]");
    const recorder = spawn("parecord", ["--raw", "/dev/null"], { stdio: "ignore" });
    try {
      await switchTo(app, "main");
      // Two polls five seconds apart see the microphone in use.
      await waitFor(
        async () =>
          (await dataOf(app, "[data-testid=overlay-status]", "status")) === "overlay.hint.status.meetingDetected",
        20_000,
      );
      await screenshot("overlay-meeting-detected");
    } finally {
      recorder.kill();
    }
  });

  it("record a new shortcut that then works system-wide", async () => {
    await openDashboard(app, "/shortcuts");
    await recordShortcut("screen_task", "k");
    await waitFor(async () => (await textOf(app, "[data-testid=shortcut-screen_task]"))?.includes("Ctrl+Alt+K"));
    // The native side holds the new combination (the page reads its registrations again after a change).
    await waitFor(async () => (await registeredOf("screen_task")) === "true" || undefined);
    await screenshot("dashboard-shortcuts");

    xdotool("key", "ctrl+alt+k");
    await waitFor(() => findWindow("Screen Capture"), 10_000);
    xdotool("key", "Escape");
  });

  it("say so when the shortcut recorded is held by another program", async () => {
    const holder = holdKey("control+alt + j");
    try {
      await openDashboard(app, "/shortcuts");
      await recordShortcut("screen_task", "j");
      await waitFor(async () => (await registeredOf("screen_task")) === "false" || undefined);
      const row = (await textOf(app, "[data-testid=shortcut-screen_task]")) ?? "";
      expect(row).toContain("Ctrl+Alt+J");
      expect(row).toMatch(/Не удалось назначить сочетание|Couldn't apply the shortcut/u);
    } finally {
      holder.kill();
    }
  });
});

const registeredOf = (action: string) => dataOf(app, `[data-testid=shortcut-${action}]`, "registered");

/** Records ctrl+alt and the letter for the action on the shortcuts page, as the user presses them. */
async function recordShortcut(action: string, letter: string): Promise<void> {
  await click(app, `[data-testid=shortcut-${action}] button.shortcut-secondary`);
  await waitFor(async () => (await textOf(app, "[data-testid=shortcut-recorder]")) !== null || undefined);
  const press = ["\uE009", "\uE00A", letter];
  await app.driver.performActions([
    {
      type: "key",
      id: "keyboard",
      actions: [
        ...press.map((value) => ({ type: "keyDown", value })),
        ...press.reverse().map((value) => ({ type: "keyUp", value })),
      ],
    },
  ]);
  await waitFor(async () => (await textOf(app, "[data-testid=recorded-shortcut]"))?.includes(letter.toUpperCase()));
  await click(app, "[data-testid=shortcut-recorder] .primary-button");
}

/** Another program (xbindkeys) holding the key system-wide; returns once its grab answers the key. */
function holdKey(keys: string) {
  const dir = mkdtempSync(join(tmpdir(), "quillora-holder-"));
  const pressed = join(dir, "pressed");
  writeFileSync(join(dir, "xbindkeysrc"), `"touch ${pressed}"\n  ${keys}\n`);
  const holder = spawn("xbindkeys", ["-n", "-f", join(dir, "xbindkeysrc")], { stdio: "ignore" });
  const deadline = Date.now() + 10_000;
  while (!existsSync(pressed)) {
    if (Date.now() > deadline) throw new Error("xbindkeys never held the key");
    xdotool("key", keys.replace(/\s/gu, "").replace("control", "ctrl"));
    spawnSync("sleep", ["0.2"]);
  }
  return holder;
}
