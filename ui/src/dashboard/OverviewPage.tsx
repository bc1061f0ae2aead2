// The overview (/dashboard): starting a conversation, the recent meetings and,
// while signed out, the way to sign in.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { useAccount } from "../account";
import { LiveBadge, localeOf, MeetingLink, rowLabels, useMeetings } from "../history";
import type { NativePort } from "../shell/bridge";
import "../shell/theme/controls.css";
import type { UpdateStatus } from "../updates";
import "./overview.css";

const RECENT_MEETINGS = 5;
// The overlay's window label.
const OVERLAY_WINDOW = "main";

/**
 * Shows the overlay and asks it to start listening, unless a call is already being listened to:
 * the overlay's listen toggle would pause that call instead.
 */
export async function startConversation(port: NativePort): Promise<void> {
  const status = (await port.invoke("update_status")) as Partial<UpdateStatus> | null;
  const listening = status?.meetingActive === true;
  await port.invoke("show_main_window");
  if (!listening) await port.emitTo(OVERLAY_WINDOW, "toggle-system-audio", {});
}

function StartButton({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<"idle" | "starting" | "failed">("idle");

  const start = async () => {
    setPhase("starting");
    try {
      await startConversation(port);
      setPhase("idle");
    } catch (error) {
      console.error("Failed to start the conversation:", error);
      setPhase("failed");
    }
  };

  return (
    <div className="overview-start">
      <button
        type="button"
        className="primary-button"
        disabled={phase === "starting"}
        onClick={() => void start()}
        data-testid="overview-start"
      >
        {phase === "starting" ? t("overview.meeting.starting") : t("overview.meeting.start")}
      </button>
      {phase === "failed" && (
        <p className="overview-error" role="alert" data-testid="overview-start-failed">
          {t("overview.meeting.failed")}
        </p>
      )}
    </div>
  );
}

function RecentMeetings() {
  const { t, i18n } = useTranslation();
  const { rows, loading } = useMeetings();
  const locale = localeOf(i18n.language);
  const recent = rows.slice(0, RECENT_MEETINGS);

  return (
    <section className="overview-card" data-testid="overview-sessions">
      <div className="overview-card-header">
        <h3>{t("overview.sessions.title")}</h3>
        <Link to="/chats" className="overview-link" data-testid="overview-sessions-all">
          {t("overview.sessions.all")}
        </Link>
      </div>
      {recent.length === 0
        ? !loading && (
            <p className="dashboard-note" data-testid="overview-sessions-empty">
              {t("overview.sessions.empty")}
            </p>
          )
        : recent.map((row) => {
            const labels = rowLabels(row, t, locale);
            return (
              <MeetingLink
                key={`${row.source}:${row.id}`}
                row={row}
                className="overview-meeting"
                testId="overview-meeting"
              >
                <span className="overview-meeting-title">{labels.title}</span>
                {row.source === "server" && row.live && <LiveBadge />}
                <span className="dashboard-note">{labels.date}</span>
              </MeetingLink>
            );
          })}
    </section>
  );
}

export function OverviewPage({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { account } = useAccount();

  return (
    <section className="dashboard-page overview-page" data-testid="overview-page">
      <header>
        <p className="overview-eyebrow">{t("overview.eyebrow")}</p>
        <h2>{t("overview.title")}</h2>
      </header>
      <StartButton port={port} />
      {!account && (
        <div className="overview-guest" data-testid="overview-guest">
          <p className="dashboard-note">{t("overview.prep.guest")}</p>
          <Link to="/account" className="overview-link" data-testid="overview-sign-in">
            {t("overview.prep.signIn")}
          </Link>
        </div>
      )}
      <RecentMeetings />
    </section>
  );
}
