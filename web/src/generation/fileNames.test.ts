import { describe, expect, it } from "vitest";
import {
  folderStamp,
  outputFolderFor,
  unusedFolder,
  upscaledFileName,
  videoFileName,
} from "./fileNames";

const at = new Date("2025-03-14T09:26:53.589Z");

describe("output folder", () => {
  it("stamps UTC year, month, day, hour and minute", () => {
    expect(folderStamp(at)).toBe("2025-03-14T0926");
  });

  it.each([
    ["/home/ana/clips/a.mov", "/home/ana/clips/gen_transition_2025-03-14T0926"],
    ["C:\\Users\\ana\\Videos\\a.mp4", "C:\\Users\\ana\\Videos/gen_transition_2025-03-14T0926"],
    ["C:\\Users\\ana/mixed\\a.mp4", "C:\\Users\\ana/mixed/gen_transition_2025-03-14T0926"],
    ["a.mp4", "/gen_transition_2025-03-14T0926"],
  ])("clip A %s gives %s", (clip, folder) => {
    expect(outputFolderFor(clip, at)).toBe(folder);
  });

  it("adds the first free numeric suffix to a folder an earlier run used", () => {
    const base = "/c/gen_transition_2025-03-14T0926";
    expect(unusedFolder(base, new Set())).toBe(base);
    expect(unusedFolder(base, new Set([base]))).toBe(`${base}_2`);
    expect(unusedFolder(base, new Set([base, `${base}_2`, `${base}_3`]))).toBe(`${base}_4`);
  });
});

describe("video file names", () => {
  it.each([
    [
      "cinematic-pro",
      "topaz",
      "transition_cinematic_pro.mp4",
      "transition_cinematic_pro_upscaled_topaz.mp4",
    ],
    ["balanced", "topaz", "transition_balanced.mp4", "transition_balanced_upscaled_topaz.mp4"],
    ["fast", "crystal", "transition_fast.mp4", "transition_fast_upscaled_crystal.mp4"],
    ["a-b-c", "topaz", "transition_a_b-c.mp4", "transition_a_b-c_upscaled_topaz.mp4"],
  ])("%s with %s: %s and %s", (model, upscaler, video, upscaled) => {
    expect(videoFileName(model)).toBe(video);
    expect(upscaledFileName(model, upscaler)).toBe(upscaled);
  });
});
