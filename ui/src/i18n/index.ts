// The interface languages: dictionaries, the start language, and keeping every window in one language.
export { createI18n, LANGUAGE_KEY, type Language, startI18n } from "./i18n";
export { LanguageSelect } from "./LanguageSelect";
export { syncLanguage } from "./languageSync";
