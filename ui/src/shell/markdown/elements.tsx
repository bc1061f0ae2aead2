// How links and pictures of generated text are drawn. The text may carry what the other side of a
// call said, so nothing in it navigates or loads on its own: a link shows its full address and opens
// in the system's browser or mail client only once the user agrees; a picture is shown as its text.
import { type ComponentProps, type ReactNode, useState } from "react";
import type { Components } from "react-markdown";
import { useTranslation } from "react-i18next";
import { nativePort } from "../bridge";
import { openableAddress } from "./links";

// Not an anchor: nothing the page or the web view does with anchors (a click, a middle click, a
// drag, the context menu) can follow it.
function GeneratedLink({ href = "", children }: { href?: string; children?: ReactNode }) {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);
  const address = openableAddress(href);
  if (address === null) return <span className="markdown-link-refused">{children}</span>;
  const open = () => {
    setAsking(false);
    nativePort
      .invoke("plugin:opener|open_url", { url: address })
      .catch((error) => console.warn("open_url failed:", error));
  };
  return (
    <>
      <button type="button" className="markdown-link" aria-expanded={asking} onClick={() => setAsking(true)}>
        {children}
      </button>
      {asking && (
        <span className="markdown-link-confirm" role="dialog" aria-label={address} data-testid="markdown-link-confirm">
          <span className="markdown-link-address">{address}</span>
          <button type="button" onClick={open} data-testid="markdown-link-open">
            {t("common.open")}
          </button>
          <button type="button" onClick={() => setAsking(false)} data-testid="markdown-link-cancel">
            {t("common.cancel")}
          </button>
        </span>
      )}
    </>
  );
}

function GeneratedImage({ alt, src }: ComponentProps<"img">) {
  return <span className="markdown-image">{alt || src}</span>;
}

export const components: Components = { a: GeneratedLink, img: GeneratedImage };
