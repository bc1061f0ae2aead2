// The look of a window: the theme ("system" follows the operating system's dark
// mode and its changes) and the panel's transparency, kept in local storage and
// followed across windows through storage events.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { readItem, writeItem } from "../storage";

export type Theme = "system" | "light" | "dark";
export const THEME_KEY = "theme";
export const TRANSPARENCY_KEY = "transparency";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export type ThemeState = {
  theme: Theme;
  transparency: number;
  setTheme: (theme: Theme) => void;
  setTransparency: (percent: number) => void;
};

const ThemeContext = createContext<ThemeState | null>(null);

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error("useTheme outside ThemeProvider");
  return state;
}

export function storedTheme(): Theme {
  const value = readItem(THEME_KEY);
  return value === "light" || value === "dark" ? value : "system";
}

export function storedTransparency(): number {
  const value = Number.parseInt(readItem(TRANSPARENCY_KEY) ?? "", 10);
  return Number.isNaN(value) ? 10 : Math.min(100, Math.max(0, value));
}

/** Puts the theme class and the transparency variables on the document. */
export function applyTheme(theme: Theme, transparency: number, systemDark: boolean): void {
  const root = document.documentElement;
  const dark = theme === "dark" || (theme === "system" && systemDark);
  root.classList.toggle("dark", dark);
  root.classList.toggle("light", !dark);
  root.style.setProperty("--opacity", String((100 - transparency) / 100));
  root.style.setProperty("--backdrop-blur", transparency > 0 ? "blur(12px)" : "none");
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(storedTheme);
  const [transparency, setTransparencyState] = useState<number>(storedTransparency);

  useEffect(() => {
    const query = window.matchMedia?.(DARK_QUERY);
    const apply = () => applyTheme(theme, transparency, query?.matches ?? false);
    apply();
    query?.addEventListener("change", apply);
    return () => query?.removeEventListener("change", apply);
  }, [theme, transparency]);

  useEffect(() => {
    const reload = (event: StorageEvent) => {
      if (event.key === THEME_KEY) setThemeState(storedTheme());
      if (event.key === TRANSPARENCY_KEY) setTransparencyState(storedTransparency());
    };
    window.addEventListener("storage", reload);
    return () => window.removeEventListener("storage", reload);
  }, []);

  const setTheme = useCallback((next: Theme) => {
    writeItem(THEME_KEY, next);
    setThemeState(next);
  }, []);
  const setTransparency = useCallback((percent: number) => {
    const clamped = Math.min(100, Math.max(0, Math.round(percent)));
    writeItem(TRANSPARENCY_KEY, String(clamped));
    setTransparencyState(clamped);
  }, []);

  const state = useMemo(
    () => ({ theme, transparency, setTheme, setTransparency }),
    [theme, transparency, setTheme, setTransparency],
  );
  return <ThemeContext.Provider value={state}>{children}</ThemeContext.Provider>;
}
