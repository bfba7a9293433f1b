import { describe, expect, it, vi } from "vitest";

async function freshThemeStore() {
  vi.resetModules();
  return (await import("./themeStore")).themeStore;
}

const root = () => document.documentElement;

describe("theme", () => {
  it.each([
    ["light", "light", "light"],
    ["dark", "dark", null],
    ["empty", "", null],
    ["other", "Light", null],
    ["missing", undefined, null],
  ])("a stored %s value gives the %s theme before anything renders", async (_l, stored, attr) => {
    if (stored !== undefined) window.localStorage.setItem("trevane.theme", stored);
    const store = await freshThemeStore();
    expect(store.getState().theme).toBe(attr ?? "dark");
    expect(root().getAttribute("data-theme")).toBe(attr);
  });

  it("toggle writes the new theme and sets or removes the attribute", async () => {
    const store = await freshThemeStore();
    store.getState().toggle();
    expect(store.getState().theme).toBe("light");
    expect(window.localStorage.getItem("trevane.theme")).toBe("light");
    expect(root().getAttribute("data-theme")).toBe("light");

    store.getState().toggle();
    expect(store.getState().theme).toBe("dark");
    expect(window.localStorage.getItem("trevane.theme")).toBe("dark");
    expect(root().hasAttribute("data-theme")).toBe(false);
  });

  it("still switches when local storage refuses to be written", async () => {
    const store = await freshThemeStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    store.getState().setTheme("light");
    expect(root().getAttribute("data-theme")).toBe("light");
  });
});
