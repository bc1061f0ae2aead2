// A call heard by the real app: speech played into the private PulseAudio
// server's default output is transcribed by the real quillora-service and shown
// in the overlay; pausing sends silence, a service that goes away and comes back
// is reconnected to, and the user's microphone reaches the service as the
// candidate's replies while call audio leaking into it does not.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  click,
  dataOf,
  openOverlayMenu,
  overlayReady,
  say,
  serviceGet,
  signInToOverlay,
  startApp,
  startService,
  stopDriver,
  textOf,
  waitFor,
  type AppSession,
  type ServiceRun,
} from "./harness";

// A short stall limit: a pause that sent nothing would end the stream within the test.
const SERVICE_ENV = { QUILLORA_SERVICE_AUDIO_STALL_MS: "2500" };

let service: ServiceRun;
let app: AppSession;
let key: string;
let accounts = 0;

beforeEach(async () => {
  service = await startService({ env: SERVICE_ENV });
  app = await startApp();
  await overlayReady(app);
  key = await signInToOverlay(app, `listener${++accounts}@example.org`);
});

afterEach(async () => {
  await app.close();
  await service.stop();
});

afterAll(stopDriver);

// The status line's dictionary key (the page speaks whichever language it was left in).
const status = async () =>
  (await dataOf(app, "[data-testid=overlay-status]", "status"))?.replace("overlay.hint.status.", "") ?? null;
// Listening, possibly to a call that has been silent for a while.
const LISTENING = ["listening", "quiet"];
const finals = async () =>
  (await app.driver.executeScript(
    `return [...document.querySelectorAll("[data-testid=overlay-final]")].map((line) => line.textContent)`,
    [],
  )) as string[];
async function waitForStatus(wanted: string | string[], timeoutMs = 20_000): Promise<void> {
  const accepted = ([] as string[]).concat(wanted);
  await waitFor(async () => accepted.includes((await status()) ?? "") || undefined, timeoutMs).catch(async () => {
    const note = await textOf(app, "[data-testid=overlay-note]");
    throw new Error(`the status stayed "${await status()}" (${note ?? "no note"}), not ${accepted.join(" or ")}`);
  });
}
const heard = (words: string, timeoutMs = 20_000) =>
  waitFor(async () => (await finals()).find((line) => line.includes(words)), timeoutMs).catch(async () => {
    const shown = await textOf(app, "[data-testid=overlay-panel]");
    throw new Error(`"${words}" never appeared; the panel shows: ${shown}`);
  });

type Session = { id: string; ended: boolean };
type SessionEvent = { kind: string; content: string };
const sessions = async () => (await serviceGet<{ sessions: Session[] }>(key, "/api/sessions")).sessions;
const events = async (id: string) => (await serviceGet<{ events: SessionEvent[] }>(key, `/api/sessions/${id}`)).events;

describe("listening to a call", () => {
  it("shows what the other side says, pauses into silence, and ends the meeting on the service", async () => {
    await click(app, "[data-testid=overlay-start]");
    await waitForStatus(LISTENING);

    say("what is a hash map");
    expect(await heard("hash")).toContain("map");
    const [session] = await sessions();
    expect(session.ended).toBe(false);

    // Paused, the service still gets the call's timeline (silence), so its stall limit never ends the stream.
    await click(app, "[data-testid=overlay-start]");
    await waitForStatus("paused");
    const before = await finals();
    say("tell me about binary search trees");
    await new Promise((resolve) => setTimeout(resolve, 3500));
    expect(await status()).toBe("paused");
    expect(await finals()).toEqual(before);

    await click(app, "[data-testid=overlay-start]");
    await waitForStatus(LISTENING);
    say("how does garbage collection work");
    await heard("garbage");

    await openOverlayMenu(app);
    await click(app, "[data-testid=overlay-end-talk]");
    await waitForStatus("ready");
    await waitFor(async () => (await sessions())[0].ended || undefined);
    const kept = (await events(session.id)).filter((event) => event.kind === "transcript");
    expect(kept.map((event) => event.content).join(" ")).toContain("hash map");
    expect(kept.map((event) => event.content).join(" ")).not.toContain("binary");
  });

  it("says it is reconnecting while the service is away and goes on when it is back", async () => {
    await click(app, "[data-testid=overlay-start]");
    await waitForStatus(LISTENING);
    say("what is a hash map");
    await heard("hash");

    const data = service.data;
    await service.stop();
    await waitForStatus("offline");
    service = await startService({ data, env: SERVICE_ENV });
    await waitForStatus(LISTENING, 30_000);
    say("how does garbage collection work");
    await heard("garbage");
  });

  it("sends the user's replies from the microphone and keeps call audio leaking into it out", async () => {
    await app.driver.executeScript(
      `localStorage.setItem("quillora.candidate_context.enabled", "true");
       localStorage.setItem("selected_audio_devices", JSON.stringify({
         input: { id: "ci_mic", name: "CI_Microphone" }, output: { id: "", name: "" } }));`,
      [],
    );
    await click(app, "[data-testid=overlay-start]");
    await waitForStatus(LISTENING);
    const [session] = await sessions();
    const replies = async () =>
      (await events(session.id)).filter((event) => event.kind === "candidate").map((event) => event.content);

    // The call, heard through the speakers and picked up by the microphone at once.
    const call = join(mkdtempSync(join(tmpdir(), "quillora-speech-")), "call.wav");
    execFileSync("espeak-ng", ["-v", "en-us+f2", "-s", "150", "-w", call, "what is a hash map"]);
    execFileSync("sh", ["-c", `paplay '${call}' & paplay -d ci_mic_feed '${call}'; wait`]);
    await heard("hash");
    // The test server's microphone lags its speakers by about 2 s: the answer must not run into the leak.
    await new Promise((resolve) => setTimeout(resolve, 2000));

    say("my answer is about binary search trees", "ci_mic_feed");
    const reply = await waitFor(async () => (await replies()).find((text) => text?.includes("binary")), 30_000);
    expect(reply).toContain("tree");
    expect((await replies()).join(" | ")).not.toContain("hash");
  });
});
