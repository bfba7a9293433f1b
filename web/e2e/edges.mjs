// Runs that end badly or out of sight, end to end: the built page in Chromium, every command
// through the real dispatcher (trevane-invoke) against the account-service stand-in, which is
// started with a fault where a check needs one.
//
//   TREVANE_INVOKE=…/trevane-invoke TREVANE_STANDIN=…/trevane-standin npm run e2e:edges
//
// Needs both programs and trevane-file-server (TREVANE_FILE_SERVER; by default all from
// build/test), ffmpeg on PATH (or FFMPEG) and /usr/bin/chromium (or CHROMIUM_PATH). Exits 2 when
// a program is missing.
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, playEach } from "./lib/browser.mjs";
import { installHostBridge, pickerPlatform, startNativeHost } from "./lib/nativeHost.mjs";
import { makeStills } from "./lib/clips.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";
import { buildPageFor, ffmpeg, invokeExe, requireTools, standinExe } from "./lib/tools.mjs";
import { startStandin } from "./lib/standin.mjs";

requireTools("edges");

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const sessionExpired = "Session expired — please sign in again in Settings.";
const rail = (page) => page.getByRole("navigation", { name: "Main" });
const progress = (page) => page.getByRole("region", { name: "Progress" });
const statusLine = (page) => progress(page).getByRole("status");

/**
 * One fresh installation: its own stand-in (with `faults`), config folders (with `history` as the
 * text of history.json when given), host and page, signed in, with two stills picked as clip A
 * and clip B.
 */
async function freshInstall(context, work, name, { dist, faults = [], history }) {
  const root = join(work, name);
  const clips = join(root, "clips");
  const config = join(root, "config");
  const stills = await makeStills(ffmpeg, clips);
  const historyFile = join(config, "com.holmquarry.trevane/history.json");
  if (history !== undefined) {
    await mkdir(join(config, "com.holmquarry.trevane"), { recursive: true });
    await writeFile(historyFile, history);
  }

  const standin = await startStandin({
    exe: standinExe,
    dataDir: join(root, "service"),
    args: ["--ffmpeg", ffmpeg, ...faults.flatMap((fault) => ["--fault", fault])],
  });
  const dialogAnswers = [...stills];
  const host = await startNativeHost({
    invokeExe,
    accountServiceUrl: standin.url,
    env: { XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(root, "data") },
    dist,
    platform: pickerPlatform(dialogAnswers),
  });
  const { page, problems } = await openPage(
    context,
    `${host.origin}/`,
    installHostBridge,
    host.fileBase,
  );
  const close = async () => {
    await page.close().catch(() => undefined);
    await host.close();
    await standin.stop();
  };

  try {
    await rail(page).getByRole("button", { name: "Settings" }).click();
    await page.getByRole("textbox", { name: "Email address" }).fill("ana@example.com");
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    const link = await standin.nextLine(/^trevane:\/\/[^/]+\/auth\/verify\?token=/);
    await page.evaluate((url) => window.__TREVANE__.emit("deep-link://new-url", [url]), link);
    await page.getByTitle("5 credits — click to purchase more").waitFor();

    await rail(page).getByRole("button", { name: "New" }).click();
    await page.getByRole("button", { name: "Clip A" }).click();
    await page.getByRole("button", { name: "Clip A a.png" }).waitFor();
    await page.getByRole("button", { name: "Clip B" }).click();
    await page.getByRole("button", { name: "Clip B b.png" }).waitFor();
  } catch (error) {
    await close();
    throw error;
  }
  return {
    page,
    problems,
    host,
    clips,
    historyFile,
    close,
  };
}

async function outputFolder(clips) {
  const folders = (await readdir(clips)).filter((name) => name.startsWith("gen_transition_"));
  check(folders.length === 1, `one output folder expected, found ${JSON.stringify(folders)}`);
  return join(clips, folders[0]);
}

async function storedHistory(file) {
  try {
    return JSON.parse(await readFile(file, "utf8"));
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

const checks = [
  [
    "a finished generation whose video is gone fails at the download, leaving no file",
    ["unknown-video@/generate/poll"],
    async ({ page, clips, historyFile }) => {
      await page.getByRole("button", { name: "Generate Transition" }).click();
      // Either way the run ends; only the text tells a failure from a 404 page saved as video.
      await statusLine(page)
        .filter({ hasText: /^(Complete!|.*fail.*)$/i })
        .waitFor({ timeout: 60_000 });
      const shown = await statusLine(page).textContent();
      check(
        shown === "Download failed (HTTP 404 Not Found)",
        `the download of an unknown video should fail with its status; the page shows "${shown}"`,
      );
      check(
        (await progress(page).locator("li[aria-label=Download]").getAttribute("data-state")) ===
          "failed",
        "the Download step should be marked failed",
      );
      check(
        (await page.getByRole("alert").textContent()).includes(shown),
        "the error card should carry the failure text",
      );
      check(
        (await page.locator("video").count()) === 0 &&
          (await page.getByRole("button", { name: "Play", exact: true }).count()) === 0,
        "no result should be shown",
      );

      const files = await readdir(await outputFolder(clips));
      check(
        files.length === 2 && files.every((name) => name.startsWith("frame_")),
        `only the two frames should be in the output folder, found ${JSON.stringify(files)}`,
      );
      check((await storedHistory(historyFile)).length === 0, "no history entry should be stored");
    },
  ],
  [
    "a run that finishes while History is shown is still there after New",
    [],
    async ({ page }) => {
      await page.getByLabel("Prompt").fill("slow pan");
      await page.getByRole("button", { name: "Generate Transition" }).click();
      await statusLine(page).filter({ hasText: "Trevane is generating..." }).waitFor();
      await rail(page).getByRole("button", { name: "History" }).click();
      // The entry appears once the run is over.
      await page.getByText(/BALANCED · 1 result/).waitFor({ timeout: 60_000 });

      await rail(page).getByRole("button", { name: "New" }).click();
      await statusLine(page).filter({ hasText: "Complete!" }).waitFor();
      await page.getByRole("heading", { name: "Result", exact: true }).waitFor();
      check((await playEach(page, "main", 1)).length === 1, "the result should play");
      await page.getByRole("button", { name: "Clip A a.png" }).waitFor();
      check((await page.getByLabel("Prompt").inputValue()) === "slow pan", "the prompt stays");

      await page.getByRole("button", { name: "Start Fresh (New Clips)" }).click();
      await page.getByRole("button", { name: "Clip A Outgoing clip" }).waitFor();
      check((await progress(page).count()) === 0, "Start Fresh clears the run");
    },
  ],
  [
    "a sign-in revoked during the run ends it at the first poll and signs out",
    ["unauthorized@/generate/poll"],
    async ({ page, host }) => {
      const started = Date.now();
      await page.getByRole("button", { name: "Generate Transition" }).click();
      await statusLine(page).filter({ hasText: sessionExpired }).waitFor({ timeout: 30_000 });
      // The first poll comes 5 s after the submission; the old loop went on for ten minutes.
      check(Date.now() - started < 30_000, "the run should end at once");
      check(
        host.recorded.commands.filter((cmd) => cmd === "server_poll").length === 1,
        "one poll only",
      );
      check(
        (await progress(page).locator("li[aria-label=Generate]").getAttribute("data-state")) ===
          "failed",
        "the Generate step should be marked failed",
      );
      await page.getByRole("button", { name: "Sign In to Generate" }).waitFor();
      await page.waitForFunction(() => !document.querySelector("button[title$='purchase more']"));
      await rail(page).getByRole("button", { name: "Settings" }).click();
      await page.getByRole("textbox", { name: "Email address" }).waitFor();
      for (let tries = 0; (await host.invoke("load_credentials", {})).auth_token; tries += 1) {
        check(tries < 50, "the stored sign-in should be cleared");
        await new Promise((done) => setTimeout(done, 100));
      }
    },
  ],
];

// A history.json the page cannot take as its list: it is kept aside unchanged, the entries a list
// held carry on, and a run made after it is saved and still there after a restart.
const carried = {
  id: "carried",
  timestamp: "2025-03-14T09:31:07.412Z",
  clipA: "/old/a.png",
  clipB: "/old/b.png",
  models: ["fast"],
  prompt: "",
  duration: "5",
  outputDir: "/old/gen_transition_2025-03-14T0931",
  results: [],
  upscaled: [],
};
for (const [kind, text, carriedIds] of [
  ["an object holding the list", JSON.stringify({ entries: [carried] }, null, 2), []],
  ["a list with a text in it", `[\n${JSON.stringify(carried)},\n"a note"\n]\n`, ["carried"]],
]) {
  checks.push([
    `a history file that is ${kind} is kept aside; a run after it survives a restart`,
    [],
    async ({ page, historyFile }) => {
      const history = async () => {
        await rail(page).getByRole("button", { name: "History" }).click();
        await page.getByRole("heading", { name: "History" }).waitFor();
      };
      await page.getByRole("button", { name: "Generate Transition" }).click();
      await statusLine(page).filter({ hasText: "Complete!" }).waitFor({ timeout: 60_000 });

      await history();
      const notice = page.getByRole("alert");
      await notice.getByText("History could not be read").waitFor();
      const shown = await notice.textContent();
      const keptFile = /kept unchanged as (.+?)\. New generations/.exec(shown)?.[1] ?? "";
      check(
        keptFile.startsWith(`${historyFile.replace(/history\.json$/, "")}history.unreadable-`),
        `the notice should name the kept file: "${shown}"`,
      );
      check((await readFile(keptFile, "utf8")) === text, "the kept file is the old one unchanged");
      await page.getByText("BALANCED · 1 result").waitFor();
      if (carriedIds.length) await page.getByText("FAST · 0 results").waitFor();

      await page.reload();
      await history();
      await page.getByText("BALANCED · 1 result").waitFor();
      check((await page.getByRole("alert").count()) === 0, "the fresh file reads without notice");
      const stored = (await storedHistory(historyFile)).map((entry) => entry.id);
      check(
        stored.length === 1 + carriedIds.length &&
          JSON.stringify(stored.slice(1)) === JSON.stringify(carriedIds),
        `history.json should hold the run and ${JSON.stringify(carriedIds)}: ${stored}`,
      );
      check((await readFile(keptFile, "utf8")) === text, "the kept file is still unchanged");
    },
    { history: text },
  ]);
}

async function main() {
  const work = await mkdtemp(join(tmpdir(), "trevane-e2e-edges-"));
  const cleanups = [() => rm(work, { recursive: true, force: true })];
  let passed = 0;
  let failed = 0;
  try {
    // The page posts its error reports to the account service it was built for: a stand-in of
    // its own, so that no other service receives them.
    const reports = await startStandin({ exe: standinExe, dataDir: join(work, "reports") });
    cleanups.unshift(reports.stop);
    const dist = join(work, "dist");
    await buildPageFor(reports.url, dist);

    const browser = await launchBrowser();
    cleanups.unshift(browser.close);
    for (const [index, [name, faults, run, setup]] of checks.entries()) {
      let install;
      try {
        install = await freshInstall(browser.context, work, `install-${index}`, {
          dist,
          faults,
          ...setup,
        });
        await run(install);
        if (install.problems.length) throw new Error(install.problems.join("\n"));
        passed += 1;
        reportOk(name);
      } catch (error) {
        failed += 1;
        reportNotOk(name, error?.stack ?? error);
        if (process.env.SCREENSHOT_DIR && install) {
          await install.page
            .screenshot({
              path: join(process.env.SCREENSHOT_DIR, `edges-${index}.png`),
              fullPage: true,
            })
            .catch(() => undefined);
        }
      } finally {
        await install?.close().catch(() => undefined);
      }
    }
  } finally {
    for (const cleanup of cleanups) await cleanup().catch(() => undefined);
  }
  reportTotals(passed, failed);
  process.exit(failed ? 1 : 0);
}

await main();
