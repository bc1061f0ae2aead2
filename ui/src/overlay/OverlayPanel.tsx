// The panel itself: status line, the start button and the menu.
import { type MouseEvent, type RefObject, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccount } from "../account";
import type { NativePort } from "../shell/bridge";
import { formatShortcut, shortcutFor } from "../shortcuts";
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

type MenuProps = { port: NativePort; version: string; close: () => void; button: RefObject<HTMLElement | null> };

function OverlayMenu({ port, version, close, button }: MenuProps) {
  const { t } = useTranslation();
  const { account } = useAccount();
  const menu = useRef<HTMLDivElement>(null);
  useDismiss(close, menu, button);
  const toggleKey = shortcutFor("toggle_window");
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

export function OverlayPanel({ port }: { port: NativePort }) {
  const { t } = useTranslation();
  const { account } = useAccount();
  const version = useAppVersion(port);
  const selftestPattern = useSelftestPattern(port);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);

  return (
    <div className="overlay-panel" data-testid="overlay-panel">
      <div className="overlay-handle" data-testid="overlay-drag-handle" onMouseDown={(event) => startDrag(port, event)}>
        <span className="overlay-dot" aria-hidden />
        <span className="overlay-status" data-testid="overlay-status">
          {t("overlay.hint.status.ready")}
        </span>
      </div>
      {/* Listening starts from here once live sessions exist; until then it leads to sign-in. */}
      <button
        type="button"
        className="overlay-button overlay-start"
        data-testid="overlay-start"
        disabled={account !== null}
        title={account ? undefined : t("account.signIn.required")}
        onClick={() => openDashboard(port, "/account")}
      >
        {t("overlay.hint.action.start")}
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
      {menuOpen && <OverlayMenu port={port} version={version} close={closeMenu} button={menuButton} />}
      {selftestPattern && <div className="overlay-selftest-pattern" data-testid="selftest-pattern" />}
    </div>
  );
}
