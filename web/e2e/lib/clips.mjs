// Small clips made with FFmpeg for the browser checks.
import { execFileSync } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";

/**
 * Writes two small stills, a.png and b.png, into `dir` (made if missing) and answers their paths.
 * A moving test pattern, not a flat colour, gives frames of a plausible size.
 * @param {string} ffmpeg
 * @param {string} dir
 * @returns {Promise<[string, string]>}
 */
export async function makeStills(ffmpeg, dir) {
  await mkdir(dir, { recursive: true });
  const paths = [];
  for (const [name, at] of [
    ["a.png", "0"],
    ["b.png", "3"],
  ]) {
    const source = `testsrc2=s=320x180:r=1,trim=start=${at}`;
    const path = join(dir, name);
    execFileSync(ffmpeg, ["-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "1", path]);
    paths.push(path);
  }
  return /** @type {[string, string]} */ (paths);
}
