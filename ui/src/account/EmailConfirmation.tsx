// The notice under a signed-in account whose address is not confirmed yet:
// the email to look for, a way to send it again, and a fresh look at the
// service whenever the user comes back to the window (from their inbox) and
// now and then while the page stays open.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "./AccountProvider";

/** How often an open page asks again whether the address was confirmed elsewhere. */
export const CONFIRMATION_POLL_MS = 30_000;

type Status = "checking" | "stillPending" | "failed" | "resending" | "sent" | "rateLimited" | "sendFailed" | null;

export function EmailConfirmation() {
  const { t } = useTranslation();
  const { account, emailConfirmed, checkVerification, resendVerification } = useAccount();
  const [status, setStatus] = useState<Status>(null);
  // Seen unconfirmed on this page: only then is the confirmation news worth a line.
  const [wasPending, setWasPending] = useState(false);
  const busy = useRef(false);

  const check = useCallback(
    async (aloud: boolean) => {
      if (busy.current) return;
      busy.current = true;
      if (aloud) setStatus("checking");
      const outcome = await checkVerification();
      busy.current = false;
      if (aloud || outcome === "confirmed")
        setStatus(outcome === "pending" ? "stillPending" : outcome === "failed" ? "failed" : null);
    },
    [checkVerification],
  );

  useEffect(() => {
    if (emailConfirmed === null) void check(false);
    if (emailConfirmed === false) setWasPending(true);
  }, [emailConfirmed, check]);

  useEffect(() => {
    if (emailConfirmed !== false) return;
    const onFocus = () => void check(true);
    window.addEventListener("focus", onFocus);
    const poll = window.setInterval(() => void check(false), CONFIRMATION_POLL_MS);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.clearInterval(poll);
    };
  }, [emailConfirmed, check]);

  const resend = async () => {
    setStatus("resending");
    const outcome = await resendVerification();
    setStatus(outcome === "verified" ? null : outcome === "sent" || outcome === "rateLimited" ? outcome : "sendFailed");
  };

  if (emailConfirmed === true) {
    return wasPending ? (
      <p className="account-confirmed" role="status" data-testid="email-confirmation" data-state="confirmed">
        {t("account.verify.confirmed")}
      </p>
    ) : null;
  }
  if (emailConfirmed !== false || !account?.email) return null;

  const statusText = status && status !== "resending" ? t(`account.verify.${status}`) : null;
  return (
    <div className="account-verify" data-testid="email-confirmation" data-state="pending">
      <p>{t("account.verify.message", { email: account.email })}</p>
      <button
        type="button"
        className="account-secondary"
        data-testid="resend-confirmation"
        disabled={status === "resending"}
        onClick={() => void resend()}
      >
        {status === "resending" ? t("account.verify.resending") : t("account.verify.resend")}
      </button>
      {statusText && (
        <p
          className={status === "failed" || status === "sendFailed" ? "account-error" : "account-note"}
          role="status"
          data-testid="confirmation-status"
          data-status={status}
        >
          {statusText}
        </p>
      )}
    </div>
  );
}
