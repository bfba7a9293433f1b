import { afterEach, describe, expect, it, vi } from "vitest";
import { freshPage } from "../test/freshPage";

afterEach(() => {
  vi.unstubAllGlobals();
});

async function previewsAt(ratio: number, fileUrl?: (path: string) => string) {
  const bridge = await freshPage();
  if (fileUrl) bridge.convertFileSrc = fileUrl;
  vi.stubGlobal("devicePixelRatio", ratio);
  return import("./previews");
}

describe("previewSrc", () => {
  it.each<[string, number, [number, number, number?], string, string | null]>([
    ["a row thumbnail", 1, [96, 56, 0.1], "96x56", "0.1"],
    ["a row thumbnail on a 2× screen", 2, [96, 56, 0.1], "192x112", "0.1"],
    ["a fractional box at 125 %", 1.25, [371.4, 120], "472x152", null],
    ["80 px at 110 % (no float noise)", 1.1, [80, 80], "88x88", null],
    ["the first frame", 1, [640, 360, 0], "640x360", "0"],
    ["a long time", 1, [640, 360, 12.3456], "640x360", "12.346"],
    ["a tiny time, not as an exponent", 1, [640, 360, 1e-7], "640x360", "0"],
    ["a negative time", 1, [640, 360, -2], "640x360", "0"],
    ["a box larger than the server makes", 3, [4000, 10], "4096x32", null],
    ["a box not laid out", 1, [0, 0], "8x8", null],
  ])("%s", async (_case, ratio, [width, height, at], size, atText) => {
    const { previewSrc } = await previewsAt(ratio);
    const url = new URL(previewSrc("/clips/My Clips/a.mp4", width, height, at));
    expect(url.origin + url.pathname).toBe("http://127.0.0.1:9/file");
    expect(url.searchParams.get("path")).toBe("/clips/My Clips/a.mp4");
    expect(url.searchParams.get("preview")).toBe(size);
    expect(url.searchParams.get("at")).toBe(atText);
  });

  it("gives equal boxes equal URLs", async () => {
    const { previewSrc } = await previewsAt(1.5);
    expect(previewSrc("/a.png", 400.2, 120)).toBe(previewSrc("/a.png", 400.2, 120));
    expect(previewSrc("/a.png", 400.2, 120)).toBe(previewSrc("/a.png", 402, 119.5));
  });

  it("adds to the shell's file URL, whose path is part of its path", async () => {
    const { previewSrc } = await previewsAt(
      1,
      (path) => `http://127.0.0.1:4711/tok/${encodeURIComponent(path)}`,
    );
    expect(previewSrc("/home/ana/x y.mp4", 96, 56, 0.1)).toBe(
      "http://127.0.0.1:4711/tok/%2Fhome%2Fana%2Fx%20y.mp4?preview=96x56&at=0.1",
    );
  });
});
