// The main road, end to end: the built page in Chromium, every command answered by the real
// back end (trevane-invoke) against the local stand-in of the account service. Signs in through
// the printed link, picks two clips made with FFmpeg, generates with upscaling, and checks the
// videos play, the files on disk, the charged credits and history.json.
//
// Needs: trevane-invoke, trevane-standin and trevane-file-server (TREVANE_INVOKE /
// TREVANE_STANDIN / TREVANE_FILE_SERVER, else the test build under build/test), ffmpeg and ffprobe on PATH, /usr/bin/chromium (CHROMIUM_PATH).
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { promisify } from "node:util";
import { launchBrowser, openPage, playEach } from "./lib/browser.mjs";
import { installHostBridge, pickerPlatform, startNativeHost } from "./lib/nativeHost.mjs";
import { buildPageFor, invokeExe, standinExe } from "./lib/tools.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";
import { startStandin } from "./lib/standin.mjs";

const run = promisify(execFile);

const root = await mkdtemp(join(tmpdir(), "trevane-road-"));
const dirs = {
  dist: join(root, "dist"),
  clips: join(root, "My Clips"),
  config: join(root, "config"),
  data: join(root, "data"),
  standin: join(root, "standin"),
};
const cleanups = [];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// --- the shell's part, over loopback ----------------------------------------------------------

/**
 * The page, the command bridge and local files on one loopback origin. The file dialog hands out
 * the paths the test queues, and file reads are limited to paths the dialog gave, as the shell's
 * permissions limit them.
 */
function startShell(accountServiceUrl, dialogAnswers) {
  return startNativeHost({
    invokeExe,
    accountServiceUrl,
    env: { HOME: root, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data },
    dist: dirs.dist,
    platform: pickerPlatform(dialogAnswers),
  });
}

// --- fixtures -----------------------------------------------------------------------------------

async function makeClip(file, source) {
  await run("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `${source}=size=320x180:rate=24`,
    "-t",
    "1",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    file,
  ]);
}

async function videoSize(file) {
  const { stdout } = await run("ffprobe", [
    "-v",
    "error",
    "-select_streams",
    "v:0",
    "-show_entries",
    "stream=width,height",
    "-of",
    "csv=p=0",
    file,
  ]);
  return stdout.trim();
}

async function waitFor(probe, what, ms = 15_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// --- the road -----------------------------------------------------------------------------------

async function road() {
  await Promise.all(Object.values(dirs).map((dir) => mkdir(dir, { recursive: true })));
  const clipA = join(dirs.clips, "beach.mp4");
  const clipB = join(dirs.clips, "city.mp4");
  await Promise.all([makeClip(clipA, "testsrc"), makeClip(clipB, "smptebars")]);

  const standin = await startStandin({ exe: standinExe, dataDir: dirs.standin });
  cleanups.push(standin.stop);
  // The page posts its error reports to the account service it was built for.
  await buildPageFor(standin.url, dirs.dist);

  const dialogAnswers = [];
  const shell = await startShell(standin.url, dialogAnswers);
  cleanups.push(shell.close);

  const browser = await launchBrowser();
  cleanups.push(browser.close);
  const { page, problems } = await openPage(
    browser.context,
    shell.origin,
    installHostBridge,
    shell.fileBase,
  );

  // First start: the welcome overlay leads to Settings, where the e-mailed link is asked for.
  await page.getByRole("button", { name: "Get Started" }).click();
  await page.getByLabel("Email address").fill("ana@example.com");
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
  const link = await standin.nextLine(/^trevane:\/\//);
  await page.evaluate((url) => window.__TREVANE__.emit("deep-link://new-url", [url]), link);
  await page.getByText("ana@example.com").waitFor();
  await page.getByTitle("5 credits — click to purchase more").waitFor();

  // The two clips, picked through the file dialog.
  await page.getByRole("button", { name: "New" }).click();
  dialogAnswers.push(clipA);
  await page.getByRole("button", { name: "Clip A" }).click();
  await page.getByRole("button", { name: "Clip A beach.mp4" }).waitFor();
  dialogAnswers.push(clipB);
  await page.getByRole("button", { name: "Clip B" }).click();
  await page.getByRole("button", { name: "Clip B city.mp4" }).waitFor();

  await page.getByRole("switch", { name: "Upscale" }).click();
  await page.getByLabel("Target").selectOption("2k");
  check(
    (await page.getByLabel("Cost").textContent()).includes("4 credits· 1 after"),
    "the cost badge should read 4 credits with 1 left",
  );
  await page.getByRole("button", { name: "Generate Transition" }).click();
  await page.getByText("Complete!").waitFor({ timeout: 120_000 });

  // Both results play from the local files once asked to; no player is made before.
  await page.getByText("BALANCED · 2K TOPAZ").waitFor();
  check((await page.locator("video").count()) === 0, "no player before Play is pressed");
  const played = (await playEach(page)).map(([path, w, h]) => [basename(path), w, h]);
  check(
    JSON.stringify(played) ===
      JSON.stringify([
        ["transition_balanced.mp4", 640, 360],
        ["transition_balanced_upscaled_topaz.mp4", 2560, 1440],
      ]),
    `the two results should play; played ${JSON.stringify(played)}`,
  );

  // The files beside clip A.
  const folders = (await readdir(dirs.clips)).filter((name) => name.startsWith("gen_transition_"));
  check(folders.length === 1, `one output folder expected, found ${folders}`);
  check(/^gen_transition_\d{4}-\d{2}-\d{2}T\d{4}$/.test(folders[0]), `folder name ${folders[0]}`);
  const outputDir = join(dirs.clips, folders[0]);
  const files = (await readdir(outputDir)).sort();
  check(
    JSON.stringify(files) ===
      JSON.stringify([
        "frame_a_last.jpg",
        "frame_b_first.jpg",
        "transition_balanced.mp4",
        "transition_balanced_upscaled_topaz.mp4",
      ]),
    `output files: ${files}`,
  );
  check((await videoSize(join(outputDir, "transition_balanced.mp4"))) === "640,360", "video size");
  check(
    (await videoSize(join(outputDir, "transition_balanced_upscaled_topaz.mp4"))) === "2560,1440",
    "upscaled size",
  );

  // 3 for the transition and 1 for the upscale.
  await page.getByTitle("1 credits — click to purchase more").waitFor();
  const token = JSON.parse(
    await readFile(join(dirs.config, "com.holmquarry.trevane/credentials.json"), "utf8"),
  );
  check(token.auth_token && !JSON.stringify(token).includes("ana@"), "a stored sign-in");

  // The history file holds the run.
  const historyFile = join(dirs.config, "com.holmquarry.trevane/history.json");
  const history = await waitFor(async () => {
    const list = JSON.parse(await readFile(historyFile, "utf8"));
    return list.length ? list : undefined;
  }, "history.json");
  check(history.length === 1, "one history entry");
  const [entry] = history;
  const joined = (name) => `${dirs.clips}/${folders[0]}/${name}`;
  check(entry.clipA === clipA && entry.clipB === clipB, "history clips");
  check(entry.outputDir === `${dirs.clips}/${folders[0]}`, "history folder");
  check(JSON.stringify(entry.models) === '["balanced"]', "history models");
  check(entry.results[0].videoPath === joined("transition_balanced.mp4"), "history video");
  check(entry.results[0].videoUrl.startsWith(standin.url), "history video URL");
  check(
    entry.upscaled[0].videoPath === joined("transition_balanced_upscaled_topaz.mp4") &&
      entry.upscaled[0].target === "2k" &&
      entry.upscaled[0].upscaler === "topaz",
    "history upscaled version",
  );

  if (process.env.SCREENSHOT)
    await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
  if (problems.length) throw new Error(problems.join("\n"));
}

let failed = false;
try {
  await road();
  reportOk("sign in, pick two clips, generate with upscaling, play, charge, history");
} catch (error) {
  failed = true;
  reportNotOk("the main road", error?.stack ?? error);
} finally {
  for (const cleanup of cleanups.reverse()) await Promise.resolve(cleanup()).catch(() => undefined);
  await rm(root, { recursive: true, force: true });
}
reportTotals(failed ? 0 : 1, failed ? 1 : 0);
process.exit(failed ? 1 : 0);
