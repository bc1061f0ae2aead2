// An answer asked for that is slow to start: once nothing of it has come for
// half a second, a spinner beside the status says it is on its way. It goes
// with the first words or the end of the request.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

export const PENDING_AFTER_MS = 500;

export function PendingIndicator({ waiting }: { waiting: boolean }) {
  const { t } = useTranslation();
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    if (!waiting) return;
    const timer = setTimeout(() => setSlow(true), PENDING_AFTER_MS);
    return () => {
      clearTimeout(timer);
      setSlow(false);
    };
  }, [waiting]);
  if (!waiting || !slow) return null;
  const label = t("overlay.hint.status.pending");
  return <span className="overlay-pending" role="img" aria-label={label} title={label} data-testid="overlay-pending" />;
}
