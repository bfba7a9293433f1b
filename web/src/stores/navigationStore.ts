import { create } from "zustand";

export type View = "generate" | "history" | "credits" | "settings";

interface NavigationState {
  view: View;
  setView: (view: View) => void;
}

export const navigationStore = create<NavigationState>()((set) => ({
  view: "generate",
  setView: (view) => set({ view }),
}));
