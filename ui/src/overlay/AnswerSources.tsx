// What the answer shown rests on, in the panel itself: the other side's
// question as the call's transcript holds it, and the profile facts it used.
// A question opens the meeting in the dashboard at its place.
import { useTranslation } from "react-i18next";
import type { LiveSourceBinding, ProfileFactSource, QuestionSource } from "../answers";
import type { NativePort } from "../shell/bridge";

async function openQuestion(port: NativePort, { ownerId, sessionId }: LiveSourceBinding, token: string) {
  await port.invoke("open_dashboard", { route: null });
  await port.emitTo("dashboard", "navigate-live-answer-source", { ownerId, sessionId, token });
}

function Question({ source, open }: { source: QuestionSource; open: () => void }) {
  const { t, i18n } = useTranslation();
  const time = (at: string) =>
    new Date(at).toLocaleTimeString(i18n.language, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return (
    <>
      <p className="overlay-source-label">
        {t("overlay.hint.answerSources.questionSource")} ·{" "}
        {source.at ? <time dateTime={source.at}>{time(source.at)}</time> : t("answerSources.timeNotRecorded")}
      </p>
      <blockquote className="overlay-source-quote">{source.quote}</blockquote>
      <button
        type="button"
        className="overlay-button"
        aria-label={t("answerSources.openCitationAria")}
        data-testid="overlay-source-open"
        onClick={open}
      >
        {t("answerSources.openUtterance")}
      </button>
    </>
  );
}

function ProfileFact({ source }: { source: ProfileFactSource }) {
  const { t } = useTranslation();
  const { quote, originalQuote, answerExcerpt } = source;
  return (
    <>
      <p className="overlay-source-label">
        {t("overlay.hint.answerSources.profileFact")} ·{" "}
        {t("overlay.hint.answerSources.profileName", { profile: source.profileName })}
      </p>
      <blockquote className="overlay-source-quote">{quote}</blockquote>
      {originalQuote && originalQuote !== quote && (
        <p className="overlay-source-detail">
          <span className="overlay-source-label">{t("overlay.hint.answerSources.originalQuote")}</span> {originalQuote}
        </p>
      )}
      <p className="overlay-source-detail">
        <span className="overlay-source-label">{t("overlay.hint.answerSources.answerExcerpt")}</span> {answerExcerpt}
      </p>
    </>
  );
}

export function AnswerSources({
  port,
  binding,
  onBack,
}: {
  port: NativePort;
  binding: LiveSourceBinding;
  onBack: () => void;
}) {
  const { t } = useTranslation();
  const open = (token: string) => () =>
    void openQuestion(port, binding, token).catch((error) => console.warn("Failed to open the source:", error));
  return (
    <section className="overlay-answer-sources" data-testid="overlay-answer-sources-view">
      <header className="overlay-task-header">
        <h2>{t("answerSources.title")}</h2>
        <button type="button" className="overlay-button" data-testid="overlay-sources-back" onClick={onBack}>
          {t("overlay.hint.answerSources.backToAnswer")}
        </button>
      </header>
      <ul>
        {(binding.sources ?? []).map((source) => (
          <li key={source.token} data-testid="overlay-source" data-relation={source.relation}>
            {source.relation === "question" ? (
              <Question source={source} open={open(source.token)} />
            ) : (
              <ProfileFact source={source} />
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
