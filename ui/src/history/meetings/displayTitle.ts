// How a meeting is named and dated in the lists: its stored title or, for an
// untitled call, one made of its date, time and topic; and its duration.

export type Translate = (key: string, options?: Record<string, unknown>) => string;

const UNTITLED = new Set(["", "untitled", "untitled recording"]);
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/u;
const MINUTE_MS = 60_000;

/** The interface language's locale for dates and times. */
export const localeOf = (language: string) => (language === "ru" ? "ru-RU" : "en-US");

/** Milliseconds since 1970; a date-only value ("2026-12-15") is that day's local midnight. Null when unreadable. */
export function parseMeetingTime(value: string | number | null | undefined): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (!value) return null;
  const dateOnly = DATE_ONLY.exec(value);
  const time = dateOnly
    ? new Date(Number(dateOnly[1]), Number(dateOnly[2]) - 1, Number(dateOnly[3])).getTime()
    : Date.parse(value);
  return Number.isNaN(time) ? null : time;
}

/** Day and short month ("Dec 15", "15 дек"). */
export function formatMeetingDate(time: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(time).replace(/\.$/u, "");
}

/** Hour and two-digit minute ("6:05 PM", "18:05"). */
export function formatMeetingTime(time: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(time);
}

/** The stored title, or for an untitled call one naming its date, time and (when known) topic. */
export function displayTitle(
  meeting: { title: string; startedAt: number; topic: string | null },
  t: Translate,
  locale: string,
): string {
  if (!UNTITLED.has(meeting.title.trim().toLowerCase())) return meeting.title;
  const date = formatMeetingDate(meeting.startedAt, locale);
  const time = formatMeetingTime(meeting.startedAt, locale);
  return meeting.topic
    ? t("session.untitledCallTopic", { date, time, topic: meeting.topic })
    : t("session.untitledCall", { date, time });
}

/** "42 s" under a minute, else rounded minutes; null for no duration. */
export function durationLabel(durationMs: number | null, t: Translate): string | null {
  if (durationMs === null || !(durationMs > 0)) return null;
  return durationMs < MINUTE_MS
    ? t("dashboard.sessions.duration.seconds", { count: Math.round(durationMs / 1000) })
    : t("dashboard.sessions.duration.minutes", { count: Math.round(durationMs / MINUTE_MS) });
}
