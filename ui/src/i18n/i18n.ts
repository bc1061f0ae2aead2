// The interface languages: Russian (the primary one and the fallback) and
// English, i18next with nested dictionaries, "{{name}}" placeholders inserted
// unescaped, and "_one/_few/_many/_other" plural keys chosen by each
// language's plural rules.
import i18next, { type i18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { readItem, writeItem } from "../shell/storage";
import en from "./en.json";
import ru from "./ru.json";

export const LANGUAGES = ["ru", "en"] as const;
export type Language = (typeof LANGUAGES)[number];
export const LANGUAGE_KEY = "quillora-lang";

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

/** The stored language, else the browser's when supported, else Russian. */
export function startLanguage(stored: string | null, browserLanguage: string | undefined): Language {
  if (isLanguage(stored)) return stored;
  const browser = browserLanguage?.toLowerCase().split("-")[0];
  return isLanguage(browser) ? browser : "ru";
}

/** A ready i18next instance in the given language. */
export function createI18n(language: Language): i18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    resources: { ru: { translation: ru }, en: { translation: en } },
    lng: language,
    fallbackLng: "ru",
    supportedLngs: [...LANGUAGES],
    interpolation: { escapeValue: false },
    initAsync: false,
    returnNull: false,
  });
  return instance;
}

/** The instance of this window, in the language chosen at start (and remembered). */
export function startI18n(): i18n {
  const language = startLanguage(
    readItem(LANGUAGE_KEY),
    typeof navigator === "undefined" ? undefined : navigator.language,
  );
  writeItem(LANGUAGE_KEY, language);
  return createI18n(language);
}
