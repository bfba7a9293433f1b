import { create } from "zustand";
import { readStorage, writeStorage } from "../lib/storage";

export type Theme = "light" | "dark";

export const THEME_KEY = "trevane.theme";

/** "light" only when exactly that is stored; anything else, or nothing, is dark. */
export function readStoredTheme(): Theme {
  return readStorage(THEME_KEY) === "light" ? "light" : "dark";
}

/** Dark is the stylesheet's default, so only light needs the attribute. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "light") root.setAttribute("data-theme", "light");
  else root.removeAttribute("data-theme");
}

interface ThemeState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  toggle: () => void;
}

// Applied while the script is evaluated, so the first frame already has the stored theme.
const initialTheme = readStoredTheme();
applyTheme(initialTheme);

export const themeStore = create<ThemeState>()((set, get) => ({
  theme: initialTheme,
  setTheme: (theme) => {
    writeStorage(THEME_KEY, theme);
    applyTheme(theme);
    set({ theme });
  },
  toggle: () => get().setTheme(get().theme === "light" ? "dark" : "light"),
}));
