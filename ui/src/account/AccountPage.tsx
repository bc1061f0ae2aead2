// The account page: who is signed in, whether their address is confirmed, and
// signing out; or signing in and registering with e-mail and password, or
// through the service's page in the system browser.
import { type FormEvent, useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { KeyAnswer } from "../service";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import "../shell/theme/controls.css";
import { useAccount } from "./AccountProvider";
import { EmailConfirmation } from "./EmailConfirmation";
import "./account.css";

type BrowserAttempt = {
  attempt_id: string;
  generation: number;
  redirect_uri: string;
  state: string;
  code_challenge: string;
  website_origin: string;
};
type BrowserStatus = { phase: "idle" | "waiting" | "completing" | "success" } | { phase: "error"; code: string };

function BrowserSignIn({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { account, adoptBrowserSession } = useAccount();
  const [status, setStatus] = useState<BrowserStatus>({ phase: "idle" });
  const attempt = useRef<BrowserAttempt | null>(null);

  const cancel = useCallback(() => {
    if (attempt.current)
      void port.invoke("browser_auth_cancel", { generation: attempt.current.generation }).catch(() => undefined);
    attempt.current = null;
    setStatus({ phase: "idle" });
  }, [port]);

  // Closing the dashboard gives up a sign-in still waiting for the browser.
  useNativeEvent(port, "dashboard-closing", () => {
    if (attempt.current) cancel();
  });

  useNativeEvent(port, "browser-auth-result", (payload) => {
    if (payload.attempt_id !== attempt.current?.attempt_id) return;
    attempt.current = null;
    if (!payload.result) {
      setStatus({ phase: "error", code: payload.error ?? "exchange" });
      return;
    }
    setStatus({ phase: "completing" });
    // The service's sign-in answer, passed through unchanged by the native side.
    void adoptBrowserSession(payload.result as KeyAnswer, payload.generation).then((adopted) =>
      setStatus(adopted ? { phase: "success" } : { phase: "error", code: "storage" }),
    );
  });

  const start = async () => {
    try {
      const started = (await port.invoke("browser_auth_start")) as BrowserAttempt;
      attempt.current = started;
      const query = new URLSearchParams({
        redirect_uri: started.redirect_uri,
        state: started.state,
        code_challenge: started.code_challenge,
      });
      if (account) query.set("expected_account_id", account.id);
      setStatus({ phase: "waiting" });
      await port
        .invoke("plugin:opener|open_url", { url: `${started.website_origin}/auth/desktop?${query}` })
        .catch(() => {
          setStatus({ phase: "error", code: "open_browser" });
        });
    } catch (failure) {
      setStatus({ phase: "error", code: typeof failure === "string" ? failure : "listener" });
    }
  };

  return (
    <div className="account-browser">
      <p className="account-note">{t("account.browser.description")}</p>
      {status.phase === "waiting" ? (
        <div className="account-row">
          <span data-testid="browser-status">{t("account.browser.waiting")}</span>
          <button type="button" className="account-secondary" onClick={cancel}>
            {t("account.browser.cancel")}
          </button>
        </div>
      ) : (
        <button type="button" className="account-secondary" data-testid="browser-sign-in" onClick={() => void start()}>
          {status.phase === "error" ? t("account.browser.retry") : t("account.browser.cta")}
        </button>
      )}
      {status.phase === "completing" && <p data-testid="browser-status">{t("account.browser.completing")}</p>}
      {status.phase === "success" && <p data-testid="browser-status">{t("account.browser.success")}</p>}
      {status.phase === "error" && (
        <p className="account-error" role="alert" data-testid="browser-status">
          {t(`account.browser.errors.${status.code}`, { defaultValue: t("account.browser.errors.exchange") })}
        </p>
      )}
    </div>
  );
}

export function AccountPage({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { account, initializing, loading, error, login, register, logout } = useAccount();
  const [mode, setMode] = useState<"login" | "register">("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");

  if (account) {
    return (
      <section className="account-page" data-testid="account-page">
        <h2>{t("account.summary.label")}</h2>
        <p data-testid="account-email">
          {account.email ? t("account.summary.identity", { email: account.email }) : t("account.summary.noEmail")}
        </p>
        <EmailConfirmation />
        <button type="button" className="account-secondary" data-testid="logout" onClick={() => void logout()}>
          {t("account.summary.logoutEllipsis")}
        </button>
      </section>
    );
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void (mode === "login" ? login(email, password) : register(email, password));
  };

  return (
    <section className="account-page" data-testid="account-page" aria-busy={initializing || loading}>
      <h2>{mode === "login" ? t("account.auth.loginTitle") : t("account.auth.registerTitle")}</h2>
      <p className="account-note">{mode === "login" ? t("account.auth.loginDesc") : t("account.auth.registerDesc")}</p>
      <form className="account-form" onSubmit={submit}>
        <input
          type="email"
          required
          data-testid="account-email-input"
          placeholder={t("account.auth.emailPlaceholder")}
          value={email}
          onChange={(event) => setEmail(event.target.value)}
        />
        <input
          type="password"
          required
          data-testid="account-password-input"
          placeholder={t("account.auth.passwordPlaceholder")}
          value={password}
          onChange={(event) => setPassword(event.target.value)}
        />
        {error && (
          <p className="account-error" role="alert" data-testid="account-error">
            {error}
          </p>
        )}
        <button type="submit" className="primary-button" data-testid="account-submit" disabled={loading}>
          {mode === "login" ? t("account.auth.loginCta") : t("account.auth.registerCta")}
        </button>
      </form>
      <button
        type="button"
        className="account-link"
        data-testid="account-switch"
        onClick={() => setMode(mode === "login" ? "register" : "login")}
      >
        {mode === "login" ? t("account.auth.switchToRegister") : t("account.auth.switchToLogin")}
      </button>
      <BrowserSignIn port={port} />
    </section>
  );
}
