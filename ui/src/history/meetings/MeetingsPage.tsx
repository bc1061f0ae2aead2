// The meetings page (/chats): every meeting of the account, filtered by a
// search box, each row leading to the meeting's view.
import { type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import "../../shell/theme/controls.css";
import "../history.css";
import { localeOf } from "./displayTitle";
import { LiveBadge, MeetingLink } from "./MeetingLink";
import { rowLabels } from "./meetingRows";
import { useMeetings } from "./useMeetings";
import "./meetings.css";

function EmptyState() {
  const { t } = useTranslation();
  return (
    <div className="meetings-empty" data-testid="meetings-empty">
      <p className="meetings-empty-title">{t("session.empty.description")}</p>
      <p className="dashboard-note">{t("session.list.emptyDescription")}</p>
      <Link to="/dashboard" className="primary-button meetings-empty-action" data-testid="meetings-empty-action">
        {t("session.list.emptyAction")}
      </Link>
    </div>
  );
}

/** `aside` is shown above the list. */
export function MeetingsPage({ aside }: { aside?: ReactNode }) {
  const { t, i18n } = useTranslation();
  const { rows, serverError, loading } = useMeetings();
  const [filter, setFilter] = useState("");
  const locale = localeOf(i18n.language);

  const labelled = rows.map((row) => ({ row, labels: rowLabels(row, t, locale) }));
  const needle = filter.trim().toLocaleLowerCase(locale);
  const shown = needle
    ? labelled.filter(({ labels }) => labels.title.toLocaleLowerCase(locale).includes(needle))
    : labelled;

  return (
    <section className="dashboard-page meetings-page" data-testid="meetings-page">
      <header className="meetings-header">
        <h2>{t("session.list.title")}</h2>
        {rows.length > 0 && (
          <span className="dashboard-note" data-testid="meetings-count">
            {t("session.list.count", { count: rows.length })}
          </span>
        )}
      </header>
      {serverError && (
        <p className="meetings-notice" role="status" data-testid="meetings-server-error">
          {t("session.memory.localOnly")}
        </p>
      )}
      {aside}
      {rows.length === 0 ? (
        !loading && <EmptyState />
      ) : (
        <>
          <input
            type="search"
            className="history-input meetings-filter"
            value={filter}
            onChange={(event) => setFilter(event.target.value)}
            placeholder={t("session.list.searchPlaceholder")}
            aria-label={t("session.list.searchPlaceholder")}
            data-testid="meetings-filter"
          />
          <div className="history-caption meetings-columns" aria-hidden="true">
            <span>{t("session.columns.title")}</span>
            <span>{t("session.columns.date")}</span>
            <span>{t("session.columns.duration")}</span>
          </div>
          <ul className="meetings-list">
            {shown.map(({ row, labels }) => (
              <li key={`${row.source}:${row.id}`}>
                <MeetingLink row={row} className="meetings-row" testId="meetings-row">
                  <span className="meetings-title" data-testid="meetings-row-title">
                    {labels.title}
                    {row.source === "server" && row.live && <LiveBadge />}
                  </span>
                  <span className="dashboard-note">
                    {labels.date}, {labels.time}
                  </span>
                  <span className="dashboard-note">{labels.duration}</span>
                </MeetingLink>
              </li>
            ))}
          </ul>
          {shown.length === 0 && (
            <p className="dashboard-note" data-testid="meetings-no-matches">
              {t("session.list.noMatches")}
            </p>
          )}
        </>
      )}
    </section>
  );
}
