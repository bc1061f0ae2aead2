// The panel itself: status line, the start button and the menu.
import { type MouseEvent, type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import type { ServiceClient } from "../service";
import type { CopilotResult } from "../hints";
import { useScreenShots } from "../screen";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { formatShortcut, shortcutFor } from "../shortcuts";
import { AnswerArea } from "./AnswerArea";
import { TaskPanels } from "./TaskPanels";
import { type PanelFlags, type PanelVariant, panelView, type PrimaryAction, type Recovery } from "./panelView";
import { useActiveProfileName } from "../profiles";
import { PendingIndicator } from "./PendingIndicator";
import { useListening } from "./useListening";
import { useMeetingDetected } from "./useMeetingDetected";
import { useSelftestPattern } from "./useSelftestPattern";

const openDashboard = (port: NativePort, route: string) =>
  void port.invoke("open_dashboard", { route }).catch((error) => console.warn("Failed to open dashboard:", error));
const hidePanel = (port: NativePort) =>
  void port.invoke("toggle_main_window").catch((error) => console.warn("Failed to toggle window:", error));
// The window follows the pointer until the button is released (done natively).
const startDrag = (port: NativePort, event: MouseEvent) => {
  if (event.button === 0)
    void port.invoke("start_overlay_drag").catch((error) => console.warn("Failed to start dragging:", error));
};

function useAppVersion(port: NativePort): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    port
      .invoke("get_app_version")
      .then(setVersion)
      .catch(() => setVersion("Unknown"));
  }, [port]);
  return version;
}

/** Closes on Escape and on a press anywhere outside the menu and the button that opens it. */
function useDismiss(close: () => void, menu: RefObject<HTMLElement | null>, button: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) close();
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && close();
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [close, menu, button]);
}

type MenuProps = {
  port: NativePort;
  version: string;
  close: () => void;
  button: RefObject<HTMLElement | null>;
  /** Ends listening; absent while nothing is captured. */
  endTalk?: () => void;
  /** Answers what was just asked; absent while nothing is captured. */
  askNow?: () => void;
  screenTask: () => void;
  repeatScreenTask: () => void;
};

function OverlayMenu({ port, version, close, button, endTalk, askNow, screenTask, repeatScreenTask }: MenuProps) {
  const { t } = useTranslation();
  const { account } = useAccount();
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(close, menu, button);
  const toggleKey = shortcutFor("toggle_window");
  const askKey = shortcutFor("ask_now");
  const screenKey = shortcutFor("screen_task");
  const choose = (action: () => void) => () => {
    close();
    action();
  };

  return (
    <div className="overlay-menu" role="menu" ref={menu} data-overlay-popover data-testid="overlay-menu">
      <div className="overlay-menu-account">
        {account ? (
          <span data-testid="overlay-account">{account.email}</span>
        ) : (
          <button
            type="button"
            className="overlay-button"
            data-testid="overlay-sign-in"
            onClick={choose(() => openDashboard(port, "/account"))}
          >
            {t("account.auth.loginCta")}
          </button>
        )}
      </div>
      {askNow && (
        <button type="button" role="menuitem" data-testid="overlay-ask-now" onClick={choose(askNow)}>
          {t("overlay.hint.menu.askNow")}
          {askKey && <small>{formatShortcut(askKey)}</small>}
        </button>
      )}
      <button type="button" role="menuitem" data-testid="overlay-screen-task" onClick={choose(screenTask)}>
        {t("overlay.hint.menu.screenTask")}
        {screenKey && <small>{formatShortcut(screenKey)}</small>}
      </button>
      <button type="button" role="menuitem" onClick={choose(repeatScreenTask)}>
        {t("overlay.hint.menu.repeatScreenTask")}
      </button>
      {endTalk && (
        <button type="button" role="menuitem" data-testid="overlay-end-talk" onClick={choose(endTalk)}>
          {t("overlay.hint.menu.endTalk")}
        </button>
      )}
      <button
        type="button"
        role="menuitem"
        data-testid="overlay-open-app"
        onClick={choose(() => openDashboard(port, "/dashboard"))}
      >
        {t("overlay.hint.menu.openApp")}
      </button>
      <button type="button" role="menuitem" onClick={choose(() => openDashboard(port, "/appearance"))}>
        {t("overlay.hint.action.settings")}
      </button>
      <button type="button" role="menuitem" data-testid="overlay-hide" onClick={choose(() => hidePanel(port))}>
        {t("overlay.hint.menu.hidePanel")}
        {toggleKey && <small>{t("overlay.hint.menu.hidePanelHint", { shortcut: formatShortcut(toggleKey) })}</small>}
      </button>
      <div className="overlay-menu-footer">
        Quillora <span data-testid="app-version">{version}</span>
      </div>
    </div>
  );
}

type Listening = ReturnType<typeof useListening>;

// The panel's flags: the capture, the call and its answers, as the view rules read them.
function panelFlags(
  { capture, copilot, endFailed }: Listening,
  checkingAccess: boolean,
  meetingDetected: boolean,
): PanelFlags {
  return {
    capturing: capture.state.capturing,
    starting: capture.state.starting,
    checkingAccess,
    listening: copilot.listening,
    connecting: copilot.connecting,
    reconnecting: copilot.reconnecting,
    paused: capture.state.paused,
    awaitingAudio: copilot.awaitingAudio,
    audioGap: copilot.audioGap,
    stalled: copilot.stalled,
    noAudioFrames: copilot.noAudioFrames,
    quiet: copilot.quiet,
    streamFailed: copilot.streamFailed,
    updateRequired: copilot.failureReason === "update_required",
    sttUnavailable: copilot.failureReason === "stt_unavailable",
    setupRequired: capture.state.setupRequired,
    captureError: capture.state.error ?? (copilot.captureErrorReason ? copilot.error : null),
    error: copilot.captureErrorReason ? null : copilot.error,
    answer: copilot.answer,
    thinking: copilot.thinking,
    late: copilot.late,
    updateFailed: copilot.updateFailed,
    misheard: copilot.misheard,
    candidateAnswerSaved: copilot.candidateAnswerSaved,
    meetingDetected,
    endFailed,
  };
}

const TONES: Record<PanelVariant, string> = {
  idle: "idle",
  blocked: "warning",
  error: "error",
  offline: "warning",
  paused: "idle",
  provisional: "active",
  committed: "active",
  corrected: "active",
  pending: "active",
  listening: "active",
};

function recover(port: NativePort, { capture }: Listening, recovery: Recovery) {
  if (recovery === "restartCapture") {
    void capture.controller.stopCapture().then(() => capture.controller.startCapture());
  } else if (recovery === "grantAudio") {
    void port.invoke("request_system_audio_access").catch(() => openDashboard(port, "/audio"));
  } else {
    openDashboard(port, "/dashboard"); // the dashboard offers the update
  }
}

const PRIMARY_LABELS: Record<PrimaryAction, string> = {
  none: "overlay.hint.action.start",
  start: "overlay.hint.action.start",
  pause: "overlay.hint.action.pause",
  resume: "overlay.hint.action.start",
};

const RECOVERY_LABELS: Record<Recovery, string> = {
  restartCapture: "overlay.hint.action.retry",
  grantAudio: "overlay.hint.action.settings",
  openUpdate: "overlay.hint.action.update",
};

/** The call as heard so far: the last finals and the thought being spoken now. */
function Transcript({ copilot, compact }: { copilot: CopilotResult; compact: boolean }) {
  const { heard, partial } = copilot;
  const finals = heard.map((line) => line.text).join(" ");
  return (
    <div
      className={`overlay-transcript${compact ? " compact" : ""}`}
      data-overlay-part="hint"
      data-testid="overlay-transcript"
      aria-live="polite"
    >
      {heard.map((line) => (
        <p key={line.key} data-testid="overlay-final">
          {line.text}
        </p>
      ))}
      {partial && !finals.endsWith(partial) && (
        <p className="overlay-partial" data-testid="overlay-partial">
          {partial}
        </p>
      )}
    </div>
  );
}

export function OverlayPanel({ port, client }: { port: NativePort; client: ServiceClient }) {
  const { t } = useTranslation();
  const { account, initializing } = useAccount();
  const version = useAppVersion(port);
  const selftestPattern = useSelftestPattern(port);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const listening = useListening(port, client);
  const { capture, copilot } = listening;
  useNativeEvent(port, "custom-shortcut-triggered", ({ action }) => {
    // The answers outlast a call and screen tasks join them: stepping through them needs no listening.
    if (action === "history_prev") return copilot.historyPrevious();
    if (action === "history_next") return copilot.historyNext();
    if (!capture.state.capturing) return;
    if (action === "ask_now") copilot.askNow();
    else if (action === "show_code") copilot.askCode();
    else if (action === "show_design") copilot.showDesign();
  });
  const shots = useScreenShots(port, copilot.askScreen);
  const { capturing, paused } = capture.state;
  const meetingDetected = useMeetingDetected(port, capturing);
  const view = panelView(panelFlags(listening, initializing && !account, meetingDetected));
  const askKey = shortcutFor("ask_now");
  const profile = useActiveProfileName(port);
  // Ready, the panel names the profile that will shape the answers.
  const statusText =
    view.statusKey === "overlay.hint.status.ready" && profile
      ? t("overlay.hint.status.readyWith", { profile })
      : t(view.statusKey, { shortcut: askKey ? formatShortcut(askKey) : "" });
  const footer = view.detail ?? (view.footerKey ? t(view.footerKey) : null);

  // Signed out, listening leads to the account page; signed in it starts, pauses and resumes.
  const primary = () => {
    if (!account) openDashboard(port, "/account");
    else if (capturing) void capture.controller.toggle();
    else void capture.controller.startCapture();
  };

  return (
    <div
      className="overlay-panel"
      data-testid="overlay-panel"
      data-variant={view.variant}
      data-overlay-expanded={view.expanded || footer !== null || shots.notice !== null}
    >
      <div className="overlay-bar">
        <div
          className="overlay-handle"
          data-testid="overlay-drag-handle"
          onMouseDown={(event) => startDrag(port, event)}
        >
          <span className="overlay-dot" data-tone={TONES[view.variant]} aria-hidden />
          <span className="overlay-status" data-testid="overlay-status" data-status={view.statusKey}>
            {statusText}
          </span>
          <PendingIndicator waiting={copilot.thinking || copilot.refineRunning?.waiting === true} />
        </div>
        {[view.recovery, view.secondary].map(
          (recovery) =>
            recovery && (
              <button
                key={recovery}
                type="button"
                className="overlay-button"
                data-testid={recovery === view.recovery ? "overlay-recovery" : "overlay-recovery-secondary"}
                onClick={() => recover(port, listening, recovery)}
              >
                {t(RECOVERY_LABELS[recovery])}
              </button>
            ),
        )}
        <button
          type="button"
          className="overlay-button overlay-start"
          data-testid="overlay-start"
          data-state={capturing ? (paused ? "paused" : "listening") : "idle"}
          data-action={view.primary}
          disabled={view.primary === "none"}
          title={account ? undefined : t("account.signIn.required")}
          onClick={primary}
        >
          {t(PRIMARY_LABELS[view.primary])}
        </button>
        <button
          type="button"
          ref={menuButton}
          className="overlay-menu-button"
          aria-label={t("overlay.hint.action.menu")}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          data-state={menuOpen ? "open" : "closed"}
          data-testid="overlay-menu-button"
          onClick={() => setMenuOpen((open) => !open)}
        >
          <span aria-hidden>⋯</span>
        </button>
      </div>
      {shots.notice && (
        <p className="overlay-note" data-overlay-part="hint" data-testid="overlay-shot-notice">
          {t(shots.notice.key, shots.notice.values)}
        </p>
      )}
      {footer && (
        <p className="overlay-note" data-testid="overlay-note" data-footer={view.footerKey}>
          {footer}
        </p>
      )}
      {capturing && <Transcript copilot={copilot} compact={copilot.answer !== null} />}
      <AnswerArea port={port} copilot={copilot} />
      <TaskPanels copilot={copilot} />
      {menuOpen && (
        <OverlayMenu
          port={port}
          version={version}
          close={closeMenu}
          button={menuButton}
          endTalk={capturing ? () => void capture.controller.stopCapture() : undefined}
          askNow={capturing ? copilot.askNow : undefined}
          screenTask={shots.startScreenTask}
          repeatScreenTask={shots.repeatScreenTask}
        />
      )}
      {selftestPattern && <div className="overlay-selftest-pattern" data-testid="selftest-pattern" />}
    </div>
  );
}
