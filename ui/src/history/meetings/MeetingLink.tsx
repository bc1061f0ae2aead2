// What the meeting lists share: the link to a meeting's view and the badge of a meeting going on now.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import type { MeetingRow } from "./meetingRows";
import "./meetings.css";

/** The view loads from the row's source first, so the source travels with the link. */
export function MeetingLink({
  row,
  className,
  testId,
  children,
}: {
  row: MeetingRow;
  className: string;
  testId: string;
  children: ReactNode;
}) {
  return (
    <Link
      to={`/chats/view/${encodeURIComponent(row.id)}`}
      state={{ source: row.source }}
      className={className}
      data-testid={testId}
    >
      {children}
    </Link>
  );
}

export function LiveBadge() {
  const { t } = useTranslation();
  return (
    <span className="meetings-live" data-testid="meetings-live">
      {t("overview.sessions.live")}
    </span>
  );
}
