// The panel itself: status line, the start button and the menu.
import { type MouseEvent, type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import { listeningStatus, type LiveFlags, type Recovery } from "../live";
import type { ServiceClient } from "../service";
import { AnswerView, type LiveSourceBinding } from "../answers";
import type { CopilotResult } from "../hints";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { formatShortcut, shortcutFor } from "../shortcuts";
import { useListening } from "./useListening";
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
};

function OverlayMenu({ port, version, close, button, endTalk, askNow }: MenuProps) {
  const { t } = useTranslation();
  const { account } = useAccount();
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(close, menu, button);
  const toggleKey = shortcutFor("toggle_window");
  const askKey = shortcutFor("ask_now");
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
      {endTalk && (
        <button type="button" role="menuitem" data-testid="overlay-end-talk" onClick={choose(endTalk)}>
          {t("overlay.hint.menu.endTalk")}
        </button>
      )}
      <button type="button" role="menuitem" onClick={choose(() => openDashboard(port, "/dashboard"))}>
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

// The panel's flags of the call, as the status rules read them.
function liveFlags({ capture, copilot: live }: Listening): LiveFlags {
  return {
    listening: live.listening,
    connecting: capture.state.starting || live.connecting,
    reconnecting: live.reconnecting,
    paused: capture.state.paused,
    awaitingAudio: live.awaitingAudio,
    audioGap: live.audioGap,
    stalled: live.stalled,
    noAudioFrames: live.noAudioFrames,
    quiet: live.quiet,
    streamFailed: live.streamFailed,
    updateRequired: live.failureReason === "update_required",
    sttUnavailable: live.failureReason === "stt_unavailable",
    setupRequired: capture.state.setupRequired,
    captureError: capture.state.error ?? (live.captureErrorReason ? live.error : null),
    error: live.captureErrorReason ? null : live.error,
  };
}

function recover(port: NativePort, { capture }: Listening, recovery: Recovery) {
  if (recovery === "restartCapture") {
    void capture.controller.stopCapture().then(() => capture.controller.startCapture());
  } else if (recovery === "grantAudio") {
    void port.invoke("request_system_audio_access").catch(() => openDashboard(port, "/audio"));
  } else {
    openDashboard(port, "/dashboard"); // the dashboard offers the update
  }
}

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
      {partial && partial !== finals && (
        <p className="overlay-partial" data-testid="overlay-partial">
          {partial}
        </p>
      )}
    </div>
  );
}

/** Opens the meeting in the dashboard at the part of the call the answer rests on. */
async function openAnswerSource(port: NativePort, sources: LiveSourceBinding) {
  const question = sources.sources?.find((source) => source.relation === "question");
  if (!question) return;
  await port.invoke("open_dashboard", { route: null });
  await port.emitTo("dashboard", "navigate-live-answer-source", {
    ownerId: sources.ownerId,
    sessionId: sources.sessionId,
    token: question.token,
  });
}

/** What the panel says about the answer: why there is none yet, or what became of it. */
function answerNote(copilot: CopilotResult): { key: string; values?: Record<string, string> } | null {
  const { answer, failureKey, late, updateFailed, thinking, misheard, nothingToAnswer } = copilot;
  if (nothingToAnswer) return { key: "overlay.hint.status.askNowEmpty" };
  if (failureKey) return { key: updateFailed ? "overlay.hint.footer.answerKept" : failureKey };
  if (late)
    return { key: "overlay.hint.status.late", values: { shortcut: formatShortcut(shortcutFor("ask_now") ?? "") } };
  if (updateFailed) return { key: "overlay.hint.footer.answerKept" };
  if (thinking) return { key: "overlay.hint.status.pending" };
  if (misheard) return { key: "overlay.hint.status.misheard" };
  if (answer?.corrected) return { key: "overlay.hint.footer.corrected" };
  if (answer?.state === "provisional") return { key: "overlay.hint.footer.provisional" };
  return null;
}

/** The latest answer (or its re-wording), and what became of it. */
function ShownAnswer({ port, copilot }: { port: NativePort; copilot: CopilotResult }) {
  const { t } = useTranslation();
  const { answer, refined, notice, refining, refine } = copilot;
  const note = answerNote(copilot);
  const confirmed = refined ? refined.state === "confirmed" : answer?.state === "confirmed";
  const sources = refined ? refined.liveSources : answer?.liveSources;
  return (
    <>
      {answer && (
        <div
          className="overlay-answer"
          data-overlay-part="hint"
          data-episode={answer.episode}
          data-sources={sources?.sources?.length ?? 0}
        >
          <AnswerView
            question={answer.question}
            answer={refined?.answer ?? answer.text}
            state={confirmed ? "confirmed" : "provisional"}
            kind="prose"
            firstTokenMs={refined ? null : answer.firstTokenMs}
            refining={refining}
            notice={notice}
            onRefine={confirmed ? refine : undefined}
          />
          {sources && (
            <button
              type="button"
              className="overlay-button overlay-sources"
              aria-label={t("overlay.hint.answerSources.openSourcesAria")}
              data-testid="overlay-answer-sources"
              onClick={() =>
                void openAnswerSource(port, sources).catch((error) => console.warn("Failed to open sources:", error))
              }
            >
              {t("overlay.hint.answerSources.button")}
            </button>
          )}
        </div>
      )}
      {note && (
        <p className="overlay-note" data-overlay-part="hint" data-testid="overlay-answer-note" data-note={note.key}>
          {t(note.key, note.values)}
        </p>
      )}
    </>
  );
}

export function OverlayPanel({ port, client }: { port: NativePort; client: ServiceClient }) {
  const { t } = useTranslation();
  const { account } = useAccount();
  const version = useAppVersion(port);
  const selftestPattern = useSelftestPattern(port);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const listening = useListening(port, client);
  const { capture, copilot } = listening;
  useNativeEvent(port, "custom-shortcut-triggered", ({ action }) => {
    if (action === "ask_now" && capture.state.capturing) copilot.askNow();
  });
  const { capturing, paused } = capture.state;
  const status = listeningStatus(liveFlags(listening));
  const note = status.detail ?? (status.hintKey ? t(status.hintKey) : null);
  const expanded = capturing || note !== null;

  // Signed out, listening leads to the account page; signed in it starts, pauses and resumes.
  const primary = () => {
    if (!account) openDashboard(port, "/account");
    else if (capturing) void capture.controller.toggle();
    else void capture.controller.startCapture();
  };

  return (
    <div className="overlay-panel" data-testid="overlay-panel" data-overlay-expanded={expanded}>
      <div className="overlay-bar">
        <div
          className="overlay-handle"
          data-testid="overlay-drag-handle"
          onMouseDown={(event) => startDrag(port, event)}
        >
          <span className="overlay-dot" data-tone={status.tone} aria-hidden />
          <span className="overlay-status" data-testid="overlay-status" data-status={status.statusKey}>
            {t(status.statusKey)}
          </span>
        </div>
        {status.recovery && (
          <button
            type="button"
            className="overlay-button"
            data-testid="overlay-recovery"
            onClick={() => recover(port, listening, status.recovery!)}
          >
            {t(RECOVERY_LABELS[status.recovery])}
          </button>
        )}
        <button
          type="button"
          className="overlay-button overlay-start"
          data-testid="overlay-start"
          data-state={capturing ? (paused ? "paused" : "listening") : "idle"}
          disabled={capture.state.starting}
          title={account ? undefined : t("account.signIn.required")}
          onClick={primary}
        >
          {capturing && !paused ? t("overlay.hint.action.pause") : t("overlay.hint.action.start")}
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
      {note && (
        <p className="overlay-note" data-testid="overlay-note">
          {note}
        </p>
      )}
      {capturing && <Transcript copilot={copilot} compact={copilot.answer !== null} />}
      <ShownAnswer port={port} copilot={copilot} />
      {menuOpen && (
        <OverlayMenu
          port={port}
          version={version}
          close={closeMenu}
          button={menuButton}
          endTalk={capturing ? () => void capture.controller.stopCapture() : undefined}
          askNow={capturing ? copilot.askNow : undefined}
        />
      )}
      {selftestPattern && <div className="overlay-selftest-pattern" data-testid="selftest-pattern" />}
    </div>
  );
}
