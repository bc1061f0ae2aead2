// What was said, message by message, with the passage an answer or a search
// result points at checked again (and again whenever the window regains focus).
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../../account";
import { getSession } from "../meetings/sessionsApi";
import type { Meeting, MeetingMessage } from "./meeting";
import { checkSource, type SourceRequest, type SourceStatus } from "./sourceCheck";

function useSourceStatus(meetingId: string, source: SourceRequest | null): SourceStatus | null {
  const { call } = useAccount();
  const [status, setStatus] = useState<SourceStatus | null>(source ? { status: "checking" } : null);
  const check = useCallback(async () => {
    if (!source) return;
    if (!call) return setStatus({ status: "unavailable" });
    setStatus(await checkSource(call, source, () => getSession(call, meetingId)));
  }, [call, meetingId, source]);
  useEffect(() => {
    void check();
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [check]);
  return status;
}

function SourcePassage({ status }: { status: SourceStatus }) {
  const { t } = useTranslation();
  if (status.status !== "confirmed")
    return (
      <p className="dashboard-note" role="status" data-testid="meeting-source-status" data-status={status.status}>
        {t(
          status.status === "checking"
            ? "answerSources.checking"
            : status.status === "failed"
              ? "answerSources.checkFailed"
              : "answerSources.unavailable",
        )}
      </p>
    );
  return (
    <blockquote
      className="meeting-source"
      aria-label={t("answerSources.highlightAria")}
      data-testid="meeting-source-status"
      data-status="confirmed"
    >
      {status.before}
      <mark data-testid="meeting-source-quote">{status.quote}</mark>
      {status.after}
    </blockquote>
  );
}

export function ConversationTab({
  meeting,
  source,
  speakerOf,
}: {
  meeting: Meeting;
  source: SourceRequest | null;
  speakerOf: (message: MeetingMessage) => string;
}) {
  const status = useSourceStatus(meeting.id, source);
  return (
    <div className="meeting-conversation" role="tabpanel" data-testid="meeting-conversation">
      {status && <SourcePassage status={status} />}
      {meeting.messages.map((message) => (
        <article
          key={message.id}
          className={`meeting-message ${message.role}${message.speaker ? " candidate" : ""}`}
          data-testid="meeting-message"
        >
          <span className="meeting-speaker">{speakerOf(message)}</span>
          <p>{message.content}</p>
        </article>
      ))}
    </div>
  );
}
