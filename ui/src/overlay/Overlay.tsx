// The overlay window's root: the panel inside an error boundary, with the
// window's size, click-through regions and keyboard focus kept in step with it.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { useLegacyHistoryMigration } from "../history";
import type { ServiceClient } from "../service";
import { loadMarkdownRenderer } from "../shell/markdown";
import type { NativePort } from "../shell/bridge";
import { ErrorBoundary } from "../shell/ErrorBoundary";
import "./overlay.css";
import { OverlayPanel } from "./OverlayPanel";
import { useOverlayFocus } from "./useOverlayFocus";
import { useAfterFirstPaint, useOverlayReporting } from "./useOverlayReporting";

function CompactError() {
  const { t } = useTranslation();
  return (
    <div className="overlay-panel overlay-error" role="alert">
      <span className="overlay-status">{t("error.compact")}</span>
      <button type="button" className="overlay-button" onClick={() => window.location.reload()}>
        {t("error.reload")}
      </button>
    </div>
  );
}

export function Overlay({ port, client }: { port: NativePort; client: ServiceClient }) {
  const root = useRef<HTMLDivElement>(null);
  useOverlayReporting(root, port);
  // Once the panel shows: the hidden dashboard may load, and answers' renderer with it.
  useAfterFirstPaint(() => {
    port.invoke("overlay_painted").catch((error) => console.warn("overlay_painted failed:", error));
    void loadMarkdownRenderer();
  });
  useOverlayFocus(port);
  useLegacyHistoryMigration();

  return (
    <div className="overlay-root" ref={root}>
      <ErrorBoundary fallback={<CompactError />}>
        <OverlayPanel port={port} client={client} />
      </ErrorBoundary>
    </div>
  );
}
