// The search across the user's meetings: matching passages page by page, each
// opening its meeting at the quote, and a question answered from up to five
// chosen meetings with every part of the answer citing its source.
import { type FormEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { type ServiceCall, useAccount } from "../../account";
import { isRateLimited } from "../../service";
import {
  type AskAnswer,
  askMeetings,
  FeatureUnavailableError,
  isTooLong,
  MAX_ASK_MEETINGS,
  MAX_QUERY_CHARS,
  type MemoryItem,
  searchMeetings,
} from "./reviewApi";
import { LabeledTextArea } from "./ReviewText";
import "../../shell/theme/controls.css";
import "../history.css";
import "./review.css";

export function MemorySearch() {
  const { call, account } = useAccount();
  if (!call) return null;
  return <MemorySearchPanel key={account?.id ?? ""} call={call} />;
}

type Results = { query: string; items: MemoryItem[]; nextOffset: number | null; windowLimited: boolean };
type Meeting = { id: string; label: string };

/** The meeting's start date, and its label: the title, else that date. */
function useMeetingNames() {
  const { i18n } = useTranslation();
  const locale = i18n.language === "ru" ? "ru-RU" : "en-US";
  const dateOf = (item: MemoryItem) => {
    const started = new Date(item.session_started_at);
    return Number.isNaN(started.getTime())
      ? ""
      : started.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" });
  };
  return { dateOf, labelOf: (item: MemoryItem) => item.title.trim() || dateOf(item) };
}

function useOpenSource() {
  const navigate = useNavigate();
  return (item: MemoryItem) =>
    navigate(`/chats/view/${encodeURIComponent(item.session_id)}`, { state: { memorySource: item } });
}

function MemorySearchPanel({ call }: { call: ServiceCall }) {
  const { t } = useTranslation();
  const { dateOf, labelOf } = useMeetingNames();
  const open = useOpenSource();
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<Results | null>(null);
  const [searching, setSearching] = useState<"new" | "more" | null>(null);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [selection, setSelection] = useState<Meeting[]>([]);
  const [selectionFull, setSelectionFull] = useState(false);
  const queryTooLong = isTooLong(query.trim(), MAX_QUERY_CHARS);

  const fetchPage = async (text: string, offset: number, previous: MemoryItem[]) => {
    setSearching(offset === 0 ? "new" : "more");
    setSearchError(null);
    try {
      const page = await searchMeetings(call, text, offset);
      const seen = new Set(previous.map((item) => item.id));
      setResults({
        query: text,
        items: [...previous, ...page.items.filter((item) => !seen.has(item.id))],
        nextOffset: page.next_offset,
        windowLimited: page.window_limited,
      });
    } catch (error) {
      setSearchError(
        error instanceof FeatureUnavailableError
          ? "session.memory.featureDisabled"
          : "session.memory.searchUnavailable",
      );
    } finally {
      setSearching(null);
    }
  };

  const search = (event: FormEvent) => {
    event.preventDefault();
    const text = query.trim();
    if (!text || queryTooLong || searching) return;
    setResults(null);
    void fetchPage(text, 0, []);
  };

  const choose = (next: Meeting[]) => {
    setSelectionFull(false);
    setSelection(next);
  };
  const toggle = (item: MemoryItem) => {
    if (selection.some((meeting) => meeting.id === item.session_id))
      choose(selection.filter((meeting) => meeting.id !== item.session_id));
    else if (selection.length >= MAX_ASK_MEETINGS) setSelectionFull(true);
    else choose([...selection, { id: item.session_id, label: labelOf(item) }]);
  };

  return (
    <section className="memory-search" data-testid="memory-search">
      <form className="review-row" onSubmit={search}>
        <input
          type="search"
          className="history-input"
          data-testid="memory-query"
          placeholder={t("session.memory.searchPlaceholder")}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <button
          type="submit"
          className="primary-button"
          data-testid="memory-search-submit"
          disabled={searching !== null || !query.trim() || queryTooLong}
        >
          {searching === "new" ? t("session.memory.searching") : t("session.memory.search")}
        </button>
      </form>
      {queryTooLong && (
        <p className="review-error" role="alert" data-testid="memory-query-too-long">
          {t("session.memory.queryTooLong")}
        </p>
      )}
      {searchError && (
        <p className="review-error" role="alert" data-testid="memory-search-error">
          {t(searchError)}
        </p>
      )}
      {results && (
        <>
          {results.windowLimited && (
            <p className="review-muted" data-testid="memory-partial">
              {t("session.memory.partialSearch")}
            </p>
          )}
          {results.items.length === 0 ? (
            <p className="review-status" data-testid="memory-empty">
              {t("session.memory.searchEmpty")}
            </p>
          ) : (
            <ul className="review-list">
              {results.items.map((item) => (
                <li key={item.id} className="memory-result" data-testid="memory-result">
                  <input
                    type="checkbox"
                    data-testid="memory-select"
                    aria-label={t("session.memory.selectMeetingAria", { label: labelOf(item) })}
                    checked={selection.some((meeting) => meeting.id === item.session_id)}
                    onChange={() => toggle(item)}
                  />
                  <button
                    type="button"
                    className="memory-result-open"
                    data-testid="memory-result-open"
                    onClick={() => open(item)}
                  >
                    <strong>{labelOf(item)}</strong>
                    {item.title.trim() && <span className="review-muted">{dateOf(item)}</span>}
                    <q className="memory-quote">{item.quote}</q>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {results.nextOffset !== null && (
            <button
              type="button"
              className="review-secondary"
              data-testid="memory-load-more"
              disabled={searching !== null}
              onClick={() => void fetchPage(results.query, results.nextOffset ?? 0, results.items)}
            >
              {searching === "more" ? t("session.memory.searching") : t("session.memory.loadMore")}
            </button>
          )}
        </>
      )}
      {selectionFull && (
        <p className="review-error" role="alert" data-testid="memory-selection-max">
          {t("session.memory.selectionMax", { max: MAX_ASK_MEETINGS })}
        </p>
      )}
      {results && <AskMeetings call={call} selection={selection} onSelect={choose} onOpen={open} labelOf={labelOf} />}
    </section>
  );
}

const askErrorKey = (error: unknown) => {
  if (isRateLimited(error)) return "session.memory.rateLimited";
  if (error instanceof FeatureUnavailableError) return "session.memory.askUnavailable";
  return "session.memory.askFailed";
};

const STATUS_NOTES: Record<AskAnswer["status"], string | null> = {
  answered: null,
  insufficient_evidence: "session.memory.insufficientEvidence",
  sources_changed: "session.memory.sourcesChanged",
};

// An answer belongs to the meetings it was asked about; once the selection differs it is no longer shown.
type Asked = { meetings: string; answer: AskAnswer | null; error: string | null };

function AskMeetings({
  call,
  selection,
  onSelect,
  onOpen,
  labelOf,
}: {
  call: ServiceCall;
  selection: Meeting[];
  onSelect: (meetings: Meeting[]) => void;
  onOpen: (item: MemoryItem) => void;
  labelOf: (item: MemoryItem) => string;
}) {
  const { t } = useTranslation();
  const [opened, setOpened] = useState(false);
  const [question, setQuestion] = useState("");
  const [consent, setConsent] = useState(false);
  const [pending, setPending] = useState(false);
  const [asked, setAsked] = useState<Asked | null>(null);

  const meetings = selection.map((meeting) => meeting.id).join(" ");
  const current = asked?.meetings === meetings ? asked : null;
  const questionTooLong = isTooLong(question.trim(), MAX_QUERY_CHARS);

  const ask = async (event: FormEvent) => {
    event.preventDefault();
    // Meeting text is searched only with the user's consent.
    if (pending || !consent) return;
    setPending(true);
    try {
      const ids = selection.map((meeting) => meeting.id);
      const answer = await askMeetings(call, question, ids);
      setAsked({ meetings, answer, error: null });
    } catch (error) {
      setAsked({ meetings, answer: null, error: askErrorKey(error) });
    } finally {
      setPending(false);
    }
  };

  return (
    <section className="memory-search" data-testid="memory-ask">
      {selection.length > 0 && (
        <div className="review-row">
          <span data-testid="memory-selected">{t("session.memory.selected", { count: selection.length })}</span>
          {selection.map((meeting) => (
            <button
              key={meeting.id}
              type="button"
              className="review-secondary"
              aria-label={t("session.memory.removeMeetingAria", { label: meeting.label })}
              onClick={() => onSelect(selection.filter((other) => other.id !== meeting.id))}
            >
              {meeting.label} ×
            </button>
          ))}
          <button
            type="button"
            className="review-secondary"
            data-testid="memory-clear-selection"
            onClick={() => onSelect([])}
          >
            {t("session.memory.clearSelection")}
          </button>
        </div>
      )}
      {!opened ? (
        <button
          type="button"
          className="review-secondary"
          data-testid="memory-ask-mode"
          onClick={() => setOpened(true)}
        >
          {t("session.memory.askMode")}
        </button>
      ) : (
        <form className="memory-search" onSubmit={(event) => void ask(event)}>
          {selection.length === 0 && <p className="review-muted">{t("session.memory.selectHint")}</p>}
          <LabeledTextArea
            label={t("session.memory.questionLabel")}
            testId="memory-question"
            value={question}
            onChange={setQuestion}
          />
          {questionTooLong && (
            <p className="review-error" role="alert" data-testid="memory-question-too-long">
              {t("session.memory.questionTooLong", { max: MAX_QUERY_CHARS })}
            </p>
          )}
          <label className="review-row">
            <input
              type="checkbox"
              data-testid="memory-consent"
              checked={consent}
              onChange={(event) => setConsent(event.target.checked)}
            />
            <span>{t("session.memory.consent")}</span>
          </label>
          <button
            type="submit"
            className="primary-button"
            data-testid="memory-ask-submit"
            disabled={!consent || selection.length === 0 || !question.trim() || questionTooLong || pending}
          >
            {pending ? t("session.memory.asking") : t("session.memory.ask")}
          </button>
        </form>
      )}
      {asked && !current && !pending && selection.length > 0 && (
        <p className="review-muted" data-testid="memory-scope-changed">
          {t("session.memory.scopeChanged")}
        </p>
      )}
      {current?.error && (
        <p className="review-error" role="alert" data-testid="memory-ask-error">
          {t(current.error)}
        </p>
      )}
      {current?.answer && <MeetingAnswer answer={current.answer} onOpen={onOpen} labelOf={labelOf} />}
    </section>
  );
}

function MeetingAnswer({
  answer,
  onOpen,
  labelOf,
}: {
  answer: AskAnswer;
  onOpen: (item: MemoryItem) => void;
  labelOf: (item: MemoryItem) => string;
}) {
  const { t } = useTranslation();
  const note = STATUS_NOTES[answer.status];
  // Citations are numbered in the answer's own order; every block cites at least one (checked on arrival).
  const cited = new Map(answer.citations.map((item, index) => [item.id, { item, number: index + 1 }]));
  return (
    <section className="memory-search" data-testid="memory-answer">
      <h3 className="review-heading">{t("session.memory.answerTitle")}</h3>
      {note && (
        <p className="review-muted" data-testid="memory-answer-status">
          {t(note)}
        </p>
      )}
      {answer.blocks.map((block, index) => (
        <p key={index} className="review-text" data-testid="memory-answer-block">
          {block.text}
          {block.citation_ids.map((id) => {
            const citation = cited.get(id);
            return (
              citation && (
                <button
                  key={id}
                  type="button"
                  className="memory-citation"
                  data-testid="memory-citation"
                  title={labelOf(citation.item)}
                  onClick={() => onOpen(citation.item)}
                >
                  {citation.number}
                </button>
              )
            );
          })}
        </p>
      ))}
    </section>
  );
}
