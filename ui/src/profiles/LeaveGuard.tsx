// Leaving a page that holds unsaved edits asks first: a link to another of
// our pages, or a caller that asks the guard (the profile hand-off), gets the
// choice between staying and dropping the edits.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import "./profiles.css";

type Leave = { leave: () => void; stay?: () => void };

type LeaveGuardState = {
  dirty: boolean;
  setDirty: (dirty: boolean) => void;
  /** Runs `leave` at once without unsaved edits, else once the user chose to drop them; `stay` otherwise. */
  requestLeave: (leave: () => void, stay?: () => void) => void;
};

const LeaveGuardContext = createContext<LeaveGuardState | null>(null);

/** The page path and query an in-app link leads to; null for other links and clicks. */
function linkTarget(event: MouseEvent): string | null {
  const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!(anchor instanceof HTMLAnchorElement) || event.button !== 0) return null;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const target = new URL(anchor.href, window.location.href);
  if (target.origin !== window.location.origin) return null;
  const path = target.pathname + target.search;
  return path === window.location.pathname + window.location.search ? null : path;
}

export function LeaveGuardProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [dirty, setDirty] = useState(false);
  const [asking, setAsking] = useState<Leave | null>(null);

  const requestLeave = useCallback(
    (leave: () => void, stay?: () => void) => (dirty ? setAsking({ leave, stay }) : leave()),
    [dirty],
  );

  // Links are caught before the router sees them.
  useEffect(() => {
    if (!dirty) return;
    const onClick = (event: MouseEvent) => {
      const path = linkTarget(event);
      if (!path) return;
      event.preventDefault();
      event.stopPropagation();
      setAsking({ leave: () => void navigate(path) });
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, [dirty, navigate]);

  const state = useMemo(() => ({ dirty, setDirty, requestLeave }), [dirty, requestLeave]);
  const answer = (leaving: boolean) => {
    setAsking(null);
    if (!leaving) return asking?.stay?.();
    setDirty(false);
    asking?.leave();
  };

  return (
    <LeaveGuardContext.Provider value={state}>
      {children}
      {asking && (
        <div className="profiles-dialog" role="alertdialog" aria-labelledby="leave-title" data-testid="leave-dialog">
          <h3 id="leave-title">{t("profiles.editor.leaveTitle")}</h3>
          <p className="dashboard-note">{t("profiles.editor.leaveHint")}</p>
          <div className="profiles-actions">
            <button type="button" onClick={() => answer(false)} data-testid="leave-stay">
              {t("profiles.editor.stay")}
            </button>
            <button type="button" className="profiles-danger" onClick={() => answer(true)} data-testid="leave-discard">
              {t("profiles.editor.discard")}
            </button>
          </div>
        </div>
      )}
    </LeaveGuardContext.Provider>
  );
}

export function useLeaveGuardState(): LeaveGuardState {
  const state = useContext(LeaveGuardContext);
  if (!state) throw new Error("useLeaveGuard outside LeaveGuardProvider");
  return state;
}

/** Keeps the guard up while the calling page holds unsaved edits. */
export function useLeaveGuard(dirty: boolean): void {
  const { setDirty } = useLeaveGuardState();
  useEffect(() => {
    setDirty(dirty);
    return () => setDirty(false);
  }, [dirty, setDirty]);
}
