import { beforeEach, describe, expect, it } from "vitest";
import { fakeNative, type FakeTransport } from "../../shell/testing/fakeTransport";
import { createI18n, LANGUAGE_KEY, startLanguage } from "../i18n";
import { syncLanguage } from "../languageSync";

describe("the language at start", () => {
  it("is the stored one, else a supported browser language, else Russian", () => {
    const cases: [string | null, string | undefined, string][] = [
      ["en", "ru-RU", "en"],
      ["ru", "en-US", "ru"],
      ["de", "en-GB", "en"],
      [null, "ru", "ru"],
      [null, "fr-FR", "ru"],
      [null, undefined, "ru"],
    ];
    for (const [stored, browser, expected] of cases)
      expect(startLanguage(stored, browser), `${stored} ${browser}`).toBe(expected);
  });
});

describe("language synchronisation", () => {
  beforeEach(() => localStorage.clear());

  function windowWith() {
    const { transport, port } = fakeNative({
      set_status_tray_language: () => null,
      "plugin:event|emit": () => null,
    });
    return { transport, port, i18n: createI18n("ru") };
  }
  const emitted = (transport: FakeTransport) => transport.argsOf("plugin:event|emit").map((args) => args.payload);
  const trayCalls = (transport: FakeTransport) =>
    transport.argsOf("set_status_tray_language").map((args) => args.language);

  it("announces a local change once, remembers it and hands it to the tray", async () => {
    const { transport, port, i18n } = windowWith();
    await syncLanguage(i18n, port);
    await i18n.changeLanguage("en");
    expect(emitted(transport)).toEqual(["en"]);
    expect(trayCalls(transport)).toEqual(["ru", "en"]);
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("en");
  });

  it("adopts another window's language without echoing it", async () => {
    const { transport, port, i18n } = windowWith();
    await syncLanguage(i18n, port);
    transport.emit("language-changed", "en");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(i18n.language).toBe("en");
    expect(emitted(transport)).toEqual([]);
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("en");

    transport.emit("language-changed", "de");
    transport.emit("language-changed", "en");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(i18n.language).toBe("en");
    expect(emitted(transport)).toEqual([]);
  });

  it("stops following after unsubscribing", async () => {
    const { transport, port, i18n } = windowWith();
    const stop = await syncLanguage(i18n, port);
    stop();
    transport.emit("language-changed", "en");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(i18n.language).toBe("ru");
    await i18n.changeLanguage("en");
    expect(emitted(transport)).toEqual([]);
  });
});
