import { describe, expect, it } from "vitest";
import { fileExtension, fileNameOf, isImagePath, isMediaPath } from "./mediaPaths";

describe("media paths", () => {
  it.each([
    ["C:\\clips\\CLIP.MP4", "mp4", false, true],
    ["/p/PHOTO.JPEG", "jpeg", true, true],
    ["/p/scan.tif", "tif", true, true],
    ["/p/a.webm", "webm", false, true],
    ["/p/notes.txt", "txt", false, false],
    ["/p/anim.gif", "gif", false, false],
    ["/p/README", "/p/readme", false, false],
    ["/p.d/mp4", "d/mp4", false, false],
  ])("%s has the extension %s (image %s, media %s)", (path, ext, image, media) => {
    expect(fileExtension(path)).toBe(ext);
    expect(isImagePath(path)).toBe(image);
    expect(isMediaPath(path)).toBe(media);
  });

  it.each([
    ["C:\\Users\\ana\\Videos\\beach.mp4", "beach.mp4"],
    ["/home/ana/b.mov", "b.mov"],
    ["C:\\mixed/dir\\x.png", "x.png"],
    ["bare.mp4", "bare.mp4"],
  ])("%s is named %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});
