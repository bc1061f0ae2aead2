// One past meeting (/chats/view/:conversationId): its summary, debrief and
// conversation, with copy, Markdown export, resume in the overlay and delete.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import { useAccount } from "../../account";
import { type NativePort, nativePort } from "../../shell/bridge";
import { writeItem } from "../../shell/storage";
import { deleteConversation } from "../db/conversations";
import { openHistoryDatabase } from "../db/database";
import { displayTitle, formatMeetingDate, formatMeetingTime, localeOf } from "../meetings/displayTitle";
import { meetingTopic } from "../meetings/meetingTopic";
import { deleteSession } from "../meetings/sessionsApi";
import { DebriefTab } from "../review/DebriefTab";
import type { MemoryItem } from "../review/reviewApi";
import { ConversationTab } from "./ConversationTab";
import { type Meeting, type MeetingOrigin, speakerKey } from "./meeting";
import { copiedText, exportFileName, meetingMarkdown } from "./meetingExport";
import { ScreenSolutions } from "./ScreenSolutions";
import type { SourceRequest } from "./sourceCheck";
import { SummaryTab } from "./SummaryTab";
import { useMeeting } from "./useMeeting";
import "./view.css";

type Tab = "summary" | "debrief" | "conversation";
type ViewState = { source?: MeetingOrigin; memorySource?: MemoryItem; liveSourceToken?: string } | null;

export const CONVERSATION_SELECTED_KEY = "quillora-conversation-selected";

function sourceRequest(state: ViewState): SourceRequest | null {
  if (state?.liveSourceToken) return { kind: "live", token: state.liveSourceToken };
  if (state?.memorySource) return { kind: "meeting", item: state.memorySource };
  return null;
}

export function MeetingView({ port = nativePort }: { port?: NativePort }) {
  const { t } = useTranslation();
  const { conversationId = "" } = useParams();
  const state = useLocation().state as ViewState;
  const source = sourceRequest(state);
  const openedFrom: MeetingOrigin = state?.source ?? (source ? "server" : "local");
  const { load, reload } = useMeeting(conversationId, openedFrom);

  if (load.state === "loading") return <section className="dashboard-page" data-testid="meeting-loading" />;
  if (load.state === "missing")
    return (
      <section className="dashboard-page" data-testid="meeting-not-found">
        <h2>{t("session.notFound.title")}</h2>
        <p className="dashboard-note">{t("session.notFound.description")}</p>
        <Link to="/chats">{t("session.back")}</Link>
      </section>
    );
  return <MeetingPage meeting={load.meeting} port={port} source={source} onChanged={reload} />;
}

function MeetingPage({
  meeting,
  port,
  source,
  onChanged,
}: {
  meeting: Meeting;
  port: NativePort;
  source: SourceRequest | null;
  onChanged: () => Promise<void>;
}) {
  const { t, i18n } = useTranslation();
  const locale = localeOf(i18n.language);
  const server = meeting.origin === "server";
  const tabs: Tab[] = server ? ["summary", "debrief", "conversation"] : ["conversation"];
  const [tab, setTab] = useState<Tab>(
    source || !server ? "conversation" : meeting.messages.length === 0 ? "debrief" : "summary",
  );
  const title = displayTitle(
    {
      title: meeting.title,
      startedAt: meeting.createdAt,
      topic: meetingTopic(meeting.detail?.note?.transcript ?? ""),
    },
    t,
    locale,
  );
  const speakerOf = (message: Meeting["messages"][number]) =>
    server ? t(speakerKey(message, meeting.origin)) : message.role.toUpperCase();

  return (
    <section className="dashboard-page meeting-view" data-testid="meeting-view">
      <Link to="/chats" className="meeting-back">
        {t("session.back")}
      </Link>
      <header className="meeting-header">
        <h2 data-testid="meeting-title">{title}</h2>
        <p className="dashboard-note">
          {formatMeetingDate(meeting.createdAt, locale)} · {formatMeetingTime(meeting.createdAt, locale)}
          {meeting.live ? ` · ${t("session.resume.active")}` : ""}
        </p>
        <MeetingActions
          meeting={meeting}
          port={port}
          copyText={() => copiedText(meeting.messages, (message) => t(speakerKey(message, meeting.origin)))}
          markdown={() =>
            meetingMarkdown({ ...meeting, title }, speakerOf, (ms) => new Date(ms).toLocaleString(locale))
          }
          title={title}
        />
      </header>
      {tabs.length > 1 && (
        <div className="meeting-tabs" role="tablist" aria-label={t("session.tabsLabel")}>
          {tabs.map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              data-testid={`meeting-tab-${name}`}
              onClick={() => setTab(name)}
            >
              {t(`session.tabs.${name}`)}
            </button>
          ))}
        </div>
      )}
      {tab === "summary" && <SummaryTab meeting={meeting} onChanged={onChanged} />}
      {tab === "debrief" && <DebriefTab sessionId={meeting.id} />}
      {tab === "conversation" && <ConversationTab meeting={meeting} source={source} speakerOf={speakerOf} />}
      <ScreenSolutions meeting={meeting} />
    </section>
  );
}

type Notice = "copied" | "downloaded" | "exportFailed" | null;

function MeetingActions({
  meeting,
  port,
  copyText,
  markdown,
  title,
}: {
  meeting: Meeting;
  port: NativePort;
  copyText: () => string;
  markdown: () => string;
  title: string;
}) {
  const { t } = useTranslation();
  const { call } = useAccount();
  const navigate = useNavigate();
  const [notice, setNotice] = useState<Notice>(null);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteFailed, setDeleteFailed] = useState(false);

  const copy = () =>
    navigator.clipboard.writeText(copyText()).then(
      () => setNotice("copied"),
      () => setNotice(null),
    );
  const download = async () => {
    try {
      const saved = await port.invoke("export_markdown", { filename: exportFileName(title), content: markdown() });
      setNotice(saved ? "downloaded" : null);
    } catch {
      setNotice("exportFailed");
    }
  };
  const resume = async () => {
    writeItem(CONVERSATION_SELECTED_KEY, JSON.stringify({ id: meeting.id, timestamp: Date.now() }));
    await port.invoke("toggle_main_window");
  };
  const remove = async () => {
    setDeleting(true);
    setDeleteFailed(false);
    try {
      if (meeting.origin === "server") {
        if (!call || !(await deleteSession(call, meeting.id))) throw new Error("Failed to delete conversation");
      } else if (!(await deleteConversation(await openHistoryDatabase(), meeting.id))) {
        throw new Error("Failed to delete conversation");
      }
      window.dispatchEvent(new CustomEvent("conversationDeleted", { detail: meeting.id }));
      void navigate("/chats");
    } catch (error) {
      console.error("Failed to delete conversation", error);
      setDeleteFailed(true);
      setDeleting(false);
    }
  };

  return (
    <div className="meeting-actions">
      <button type="button" data-testid="meeting-copy" onClick={() => void copy()}>
        {notice === "copied" ? t("session.copied") : t("overlay.hint.code.copy")}
      </button>
      <button type="button" data-testid="meeting-download" onClick={() => void download()}>
        {t("session.download")}
      </button>
      <button type="button" data-testid="meeting-resume" onClick={() => void resume()}>
        {t("session.resume.action")}
      </button>
      <button type="button" data-testid="meeting-delete" onClick={() => setConfirming(true)}>
        {t("session.deleteEllipsis")}
      </button>
      {(notice === "downloaded" || notice === "exportFailed") && (
        <span className="dashboard-note" role="status" data-testid="meeting-notice">
          {t(`session.${notice}`)}
        </span>
      )}
      {confirming && (
        <div className="meeting-confirm" role="alertdialog" aria-labelledby="meeting-delete-title">
          <strong id="meeting-delete-title">{t("session.deleteDialog.title")}</strong>
          <p className="dashboard-note">{t("session.deleteDialog.description")}</p>
          {deleteFailed && <p role="alert">{t("session.review.errors.generic")}</p>}
          <div className="meeting-actions">
            <button type="button" onClick={() => setConfirming(false)} disabled={deleting}>
              {t("common.cancel")}
            </button>
            <button
              type="button"
              className="primary-button danger"
              data-testid="meeting-delete-confirm"
              disabled={deleting}
              onClick={() => void remove()}
            >
              {t("common.delete")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
