// Every view and state the user meets, end to end, at 900×600 and 1400×1000 in both themes:
// each text reaches WCAG AA contrast (axe-core) and nothing scrolls sideways. The built page in
// Chromium, every command through the real dispatcher (trevane-invoke) against the
// account-service stand-in, local files and previews through trevane-file-server.
//
//   TREVANE_INVOKE=…/trevane-invoke TREVANE_STANDIN=…/trevane-standin npm run e2e:readable
//
// Needs the three programs (by default from build/test), ffmpeg on PATH (or FFMPEG) and
// /usr/bin/chromium (or CHROMIUM_PATH). Exits 2 when a program is missing.
import { copyFile, mkdir, mkdtemp, rm, unlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage } from "./lib/browser.mjs";
import { makeStills } from "./lib/clips.mjs";
import { installHostBridge, startNativeHost } from "./lib/nativeHost.mjs";
import { expectReadable, windowSizes } from "./lib/readable.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";
import { buildPageFor, ffmpeg, invokeExe, requireTools, standinExe } from "./lib/tools.mjs";
import { startServiceAndUpdate } from "./lib/standin.mjs";

requireTools("readable");

const rail = (page, name) =>
  page.getByRole("navigation", { name: "Main" }).getByRole("button", { name }).click();
const statusLine = (page) => page.getByRole("region", { name: "Progress" }).getByRole("status");

/** The shell's refusal of a picked file whose path is not UTF-8, as the page receives it. */
const unusablePick = (shownPath) => ({ refuse: `path is not valid UTF-8: ${shownPath}` });

/** Picks `path` as the clip of `slot` through the file dialog. */
async function pick(page, dialogAnswers, slot, path) {
  dialogAnswers.push(path);
  await page.getByRole("button", { name: new RegExp(`^${slot}(:|$)`) }).click();
  await page.getByRole("button", { name: `${slot}: ${path.split("/").pop()}` }).waitFor();
}

async function main() {
  const work = await mkdtemp(join(tmpdir(), "trevane-e2e-readable-"));
  const cleanups = [() => rm(work, { recursive: true, force: true })];
  let passed = 0;
  let failed = 0;
  try {
    const clips = join(work, "clips");
    const [stillA, stillB] = await makeStills(ffmpeg, clips);
    const config = join(work, "config");

    const { standin, offering } = await startServiceAndUpdate({
      exe: standinExe,
      work,
      ffmpeg,
      cleanups,
    });

    // The failed run posts its error report to the account service the page was built for: this
    // stand-in, so that no other service receives it.
    const dist = join(work, "dist");
    await buildPageFor(standin.url, dist);

    // The file dialog answers the queued paths; a queued refusal rejects as the shell does.
    const dialogAnswers = [];
    const host = await startNativeHost({
      invokeExe,
      accountServiceUrl: standin.url,
      env: { XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(work, "data") },
      dist,
      platform: {
        "plugin:window|scale_factor": () => 1,
        "plugin:dialog|open": () => {
          const answer = dialogAnswers.shift() ?? null;
          if (answer?.refuse) throw new Error(answer.refuse);
          return answer;
        },
      },
    });
    cleanups.unshift(host.close);
    const browser = await launchBrowser({ timeout: 30_000 });
    cleanups.unshift(browser.close);
    const { page, problems } = await openPage(
      browser.context,
      `${host.origin}/`,
      installHostBridge,
      host.fileBase,
    );

    // Each state in the order a user meets them; each is checked once reached.
    const states = [
      [
        "the welcome overlay on first start",
        () => page.getByRole("heading", { name: "Welcome to Trevane" }).waitFor(),
      ],
      [
        "the form signed out",
        async () => {
          await page.getByRole("button", { name: "Skip for now" }).click();
          await page.getByRole("button", { name: "Sign In to Generate" }).waitFor();
        },
      ],
      [
        "a clip whose long name is not UTF-8, its message wrapped inside its slot",
        async () => {
          const name = `${"Sommerferien_am_Strand_mit_der_ganzen_Familie_".repeat(4)}\uFFFD.mp4`;
          dialogAnswers.push(unusablePick(`/home/ana/Vid\uFFFDos/${name}`));
          await page.getByRole("button", { name: "Clip A", exact: true }).click();
          const message = page.getByRole("alert").filter({ hasText: "Can't use" });
          await message.waitFor();
          for (const size of windowSizes) {
            await page.setViewportSize(size);
            const [slot, text] = await Promise.all([
              page.getByRole("button", { name: "Clip A", exact: true }).boundingBox(),
              message.boundingBox(),
            ]);
            if (text.x < slot.x || text.x + text.width > slot.x + slot.width + 0.5)
              throw new Error(
                `at ${size.width} px the message spans ${text.x}–${text.x + text.width}, ` +
                  `its slot ${slot.x}–${slot.x + slot.width}`,
              );
          }
        },
      ],
      [
        "History with no generations",
        async () => {
          await rail(page, "History");
          await page.getByText("No generations yet").waitFor();
        },
      ],
      [
        "Settings signed out",
        async () => {
          await rail(page, "Settings");
          await page.getByRole("button", { name: "Sign In", exact: true }).waitFor();
        },
      ],
      [
        "Settings after an update check found none",
        async () => {
          await page.getByRole("button", { name: "Check for Updates" }).click();
          await page.getByText("You're on the latest version.").waitFor();
        },
      ],
      [
        "Settings waiting for the e-mailed link",
        async () => {
          await page.getByRole("textbox", { name: "Email address" }).fill("ana@example.com");
          await page.getByRole("button", { name: "Sign In", exact: true }).click();
          await page.getByText("Check your email").waitFor();
        },
      ],
      [
        "Settings signed in",
        async () => {
          const link = await standin.nextLine(/^trevane:\/\/[^/]+\/auth\/verify\?token=/);
          await page.evaluate((url) => window.__TREVANE__.emit("deep-link://new-url", [url]), link);
          await page.getByText("Signed in via magic link").waitFor();
        },
      ],
      [
        "Credits signed in, with the packs",
        async () => {
          await page.getByTitle("5 credits — click to purchase more").click();
          await page.getByRole("heading", { name: "Purchase credits" }).waitFor();
        },
      ],
      [
        "a run that failed, with its advice",
        async () => {
          // a clip gone from disk since it was picked: the frames cannot be taken
          const gone = join(clips, "gone.png");
          await copyFile(stillA, gone);
          await rail(page, "New");
          await pick(page, dialogAnswers, "Clip A", gone);
          await pick(page, dialogAnswers, "Clip B", stillB);
          await unlink(gone);
          await page.getByRole("button", { name: "Generate Transition" }).click();
          await page.getByRole("button", { name: "Try again" }).waitFor({ timeout: 30_000 });
          await page.getByText("Details").click();
        },
      ],
      [
        "a run in progress, with upscaling",
        async () => {
          await pick(page, dialogAnswers, "Clip A", stillA);
          await page.getByLabel("Model").selectOption("fast");
          await page.getByRole("switch", { name: "Upscale" }).click();
          await page.getByRole("button", { name: "Regenerate" }).click();
          await statusLine(page).filter({ hasText: "Trevane is generating..." }).waitFor();
        },
      ],
      [
        "a finished run with its result and upscaled version",
        async () => {
          await statusLine(page).filter({ hasText: "Complete!" }).waitFor({ timeout: 120_000 });
          await page.getByRole("button", { name: "Play", exact: true }).nth(1).waitFor();
        },
      ],
      [
        "History listing the run",
        async () => {
          await rail(page, "History");
          await page.getByText(/^FAST · 1 result/).waitFor();
        },
      ],
      [
        "an entry's detail with its versions",
        async () => {
          await page.getByText(/^FAST · 1 result/).click();
          await page.getByRole("button", { name: "Upscale (1 credit)" }).waitFor();
        },
      ],
      [
        "Settings with an update installed",
        async () => {
          host.setUpdateService(offering.url);
          await rail(page, "Settings");
          await page.getByRole("button", { name: "Check for Updates" }).click();
          await page.getByText("Update 1.0.3 installed. Restart to apply.").waitFor();
        },
      ],
      [
        "Settings after an update check failed",
        async () => {
          host.setUpdateService("http://127.0.0.1:9");
          await rail(page, "History");
          await rail(page, "Settings");
          await page.getByRole("button", { name: "Check for Updates" }).click();
          await page.getByRole("alert").waitFor();
        },
      ],
      [
        "History that could not be read",
        async () => {
          const folder = join(config, "com.holmquarry.trevane");
          await mkdir(folder, { recursive: true });
          await writeFile(join(folder, "history.json"), "{ not json");
          await page.reload();
          await rail(page, "History");
          await page.getByText("History could not be read").waitFor();
        },
      ],
    ];

    for (const [name, reach] of states) {
      try {
        await reach();
        await expectReadable(page, name);
        if (problems.length) throw new Error(problems.splice(0).join("\n"));
        passed += 1;
        reportOk(name);
      } catch (error) {
        failed += 1;
        reportNotOk(name, error?.stack ?? error);
        if (process.env.SCREENSHOT_DIR) {
          await page
            .screenshot({
              path: join(process.env.SCREENSHOT_DIR, `readable-${passed + failed}.png`),
            })
            .catch(() => undefined);
        }
      }
    }
  } finally {
    for (const cleanup of cleanups) await cleanup().catch(() => undefined);
  }
  reportTotals(passed, failed);
  process.exit(failed ? 1 : 0);
}

await main();
