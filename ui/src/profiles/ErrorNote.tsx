import { useTranslation } from "react-i18next";
import { errorValues } from "./profileErrors";

/** A failed profile operation, told by its dictionary key. */
export function ErrorNote({ error, testId = "profiles-error" }: { error: string | null; testId?: string }) {
  const { t } = useTranslation();
  if (!error) return null;
  return (
    <p className="profiles-error" role="alert" data-testid={testId}>
      {t(error, errorValues(error))}
    </p>
  );
}
