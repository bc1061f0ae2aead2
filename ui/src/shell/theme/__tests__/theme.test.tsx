import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { applyTheme, storedTheme, storedTransparency, ThemeProvider, useTheme } from "../ThemeProvider";

describe("the theme", () => {
  beforeEach(() => localStorage.clear());

  it("reads the stored values, with defaults for missing or broken ones", () => {
    expect([storedTheme(), storedTransparency()]).toEqual(["system", 10]);
    localStorage.setItem("theme", "dark");
    localStorage.setItem("transparency", "250");
    expect([storedTheme(), storedTransparency()]).toEqual(["dark", 100]);
    localStorage.setItem("theme", "sepia");
    localStorage.setItem("transparency", "lots");
    expect([storedTheme(), storedTransparency()]).toEqual(["system", 10]);
  });

  it("applies the class and the transparency variables", () => {
    const root = document.documentElement;
    const cases: [Parameters<typeof applyTheme>, string, string, string][] = [
      [["system", 10, true], "dark", "0.9", "blur(12px)"],
      [["system", 10, false], "light", "0.9", "blur(12px)"],
      [["light", 0, true], "light", "1", "none"],
      [["dark", 100, false], "dark", "0", "blur(12px)"],
    ];
    for (const [args, mode, opacity, blur] of cases) {
      applyTheme(...args);
      expect(root.classList.contains(mode), args.join()).toBe(true);
      expect(root.classList.contains(mode === "dark" ? "light" : "dark")).toBe(false);
      expect(root.style.getPropertyValue("--opacity")).toBe(opacity);
      expect(root.style.getPropertyValue("--backdrop-blur")).toBe(blur);
    }
  });

  it("stores a change and follows one made in another window", async () => {
    const { result: seen } = await act(async () => renderHook(useTheme, { wrapper: ThemeProvider }));
    await act(async () => seen.current.setTheme("dark"));
    expect(localStorage.getItem("theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);

    localStorage.setItem("transparency", "35");
    await act(async () => window.dispatchEvent(new StorageEvent("storage", { key: "transparency" })));
    expect(seen.current.transparency).toBe(35);
    expect(document.documentElement.style.getPropertyValue("--opacity")).toBe("0.65");
  });
});
