import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";

if (typeof window !== "undefined") {
  // jsdom lays nothing out, so the page's scrolling area would be 0 px high and a list drawn only
  // near the view would show no rows: give it the size of a window.
  for (const [name, size] of [
    ["clientWidth", 1200],
    ["clientHeight", 800],
  ] as const) {
    Object.defineProperty(document.documentElement, name, { configurable: true, value: size });
  }
}

afterEach(() => {
  if (typeof window === "undefined") return;
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
