// Keeps every window in one language: a change made here is remembered,
// handed to the tray menu and announced with "language-changed"; a window that
// hears of another language switches to it without announcing it again. The
// tray menu gets the window's language at start too.
import type { i18n } from "i18next";
import type { NativePort, Unlisten } from "../shell/bridge";
import { writeItem } from "../shell/storage";
import { isLanguage, LANGUAGE_KEY } from "./i18n";

export async function syncLanguage(i18n: i18n, port: NativePort): Promise<Unlisten> {
  let adopting = false;
  const onChange = (language: string) => {
    if (!isLanguage(language)) return;
    writeItem(LANGUAGE_KEY, language);
    if (adopting) return;
    port.invoke("set_status_tray_language", { language }).catch((error) => console.warn("tray language", error));
    port.emit("language-changed", language).catch((error) => console.warn("language-changed", error));
  };
  i18n.on("languageChanged", onChange);
  port
    .invoke("set_status_tray_language", { language: i18n.language })
    .catch((error) => console.warn("tray language", error));
  const unlisten = await port.listen("language-changed", ({ payload }) => {
    if (!isLanguage(payload) || payload === i18n.language) return;
    adopting = true;
    void i18n.changeLanguage(payload).finally(() => {
      adopting = false;
    });
  });
  return () => {
    i18n.off("languageChanged", onChange);
    unlisten();
  };
}
