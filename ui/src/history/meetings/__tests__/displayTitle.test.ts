import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createI18n } from "../../../i18n";
import {
  displayTitle,
  durationLabel,
  formatMeetingDate,
  formatMeetingTime,
  localeOf,
  parseMeetingTime,
  type Translate,
} from "../displayTitle";

// West of UTC, so a date-only value read as UTC midnight would fall on the day before.
const savedZone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "America/New_York";
});
afterAll(() => {
  process.env.TZ = savedZone;
});

// Shows which text was asked for and with what.
const showKey: Translate = (key, options) =>
  [key, options?.date, options?.time, options?.topic].filter(Boolean).join("|");

const evening = () => new Date(2026, 11, 15, 18, 5).getTime();

describe("meeting dates", () => {
  it.each([
    ["en", "Dec 15", "6:05 PM"],
    ["ru", "15 дек", "18:05"],
  ])("in %s: day and short month without a trailing dot, hour and two-digit minute", (language, date, time) => {
    const locale = localeOf(language);
    expect(formatMeetingDate(evening(), locale)).toBe(date);
    expect(formatMeetingTime(evening(), locale)).toBe(time);
  });

  it("keeps a Russian month that has no abbreviation", () => {
    expect(formatMeetingDate(new Date(2026, 4, 9).getTime(), "ru-RU")).toBe("9 мая");
  });

  it("reads a date-only value as that local day", () => {
    const time = parseMeetingTime("2026-12-15");
    expect(time).toBe(new Date(2026, 11, 15).getTime());
    expect(formatMeetingDate(time!, "en-US")).toBe("Dec 15");
    expect(formatMeetingDate(time!, "ru-RU")).toBe("15 дек");
  });

  it("reads instants and rejects what is not a time", () => {
    expect(parseMeetingTime("2026-12-15T18:22:04.123Z")).toBe(Date.UTC(2026, 11, 15, 18, 22, 4, 123));
    expect(parseMeetingTime(1_700_000_000_000)).toBe(1_700_000_000_000);
    for (const unreadable of ["soon", "", null, undefined, Number.NaN]) expect(parseMeetingTime(unreadable)).toBeNull();
  });

  it("uses Russian only for the Russian interface", () => {
    expect([localeOf("ru"), localeOf("en"), localeOf("de")]).toEqual(["ru-RU", "en-US", "en-US"]);
  });
});

describe("the display title", () => {
  it("keeps a real title", () => {
    expect(displayTitle({ title: "Weekly sync", startedAt: evening(), topic: "kafka" }, showKey, "en-US")).toBe(
      "Weekly sync",
    );
  });

  it.each(["", "   ", "untitled", "Untitled", "UNTITLED RECORDING"])(
    "names an untitled (%j) call by its date, time and topic",
    (title) => {
      expect(displayTitle({ title, startedAt: evening(), topic: "kafka" }, showKey, "en-US")).toBe(
        "session.untitledCallTopic|Dec 15|6:05 PM|kafka",
      );
      expect(displayTitle({ title, startedAt: evening(), topic: null }, showKey, "ru-RU")).toBe(
        "session.untitledCall|15 дек|18:05",
      );
    },
  );

  it("shows the dictionary's wording", () => {
    const meeting = { title: "", startedAt: evening(), topic: "kafka" };
    expect(displayTitle(meeting, createI18n("en").t, "en-US")).toBe("Call: kafka");
    expect(displayTitle(meeting, createI18n("ru").t, "ru-RU")).toBe("Звонок: kafka");
  });
});

describe("the duration", () => {
  const en = createI18n("en").t;
  const ru = createI18n("ru").t;

  it.each([
    [42_400, "42 s", "42 с"],
    [59_400, "59 s", "59 с"],
    [60_000, "1 min", "1 мин"],
    [89_000, "1 min", "1 мин"],
    [90_000, "2 min", "2 мин"],
    [3_600_000, "60 min", "60 мин"],
  ])("%d ms reads %s", (durationMs, english, russian) => {
    expect(durationLabel(durationMs, en)).toBe(english);
    expect(durationLabel(durationMs, ru)).toBe(russian);
  });

  it.each([0, -5, null])("is nothing for %s", (durationMs) => {
    expect(durationLabel(durationMs, en)).toBeNull();
  });
});
