// End-to-end checks of History, Credits and Settings: the built page in Chromium, every command
// through the real dispatcher (trevane-invoke) against the account-service stand-in.
//
//   TREVANE_INVOKE=…/trevane-invoke TREVANE_STANDIN=…/trevane-standin npm run e2e:views
//
// Needs a built page (npm run build), both programs and trevane-file-server (TREVANE_FILE_SERVER;
// by default all from build/test), ffmpeg on PATH (or FFMPEG) and /usr/bin/chromium (or
// CHROMIUM_PATH). Exits 2 when something is missing.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { isDeepStrictEqual } from "node:util";
import { launchBrowser, openPage, playEach } from "./lib/browser.mjs";
import {
  appVersion,
  distDir,
  fileServerExe,
  installHostBridge,
  pickerPlatform,
  startNativeHost,
} from "./lib/nativeHost.mjs";
import { makeStills } from "./lib/clips.mjs";
import { makeHistoryEntry } from "./lib/historyRun.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";
import { startServiceAndUpdate } from "./lib/standin.mjs";

const repo = fileURLToPath(new URL("../..", import.meta.url));
const invokeExe = process.env.TREVANE_INVOKE || join(repo, "build/test/tools/trevane-invoke");
const standinExe =
  process.env.TREVANE_STANDIN || join(repo, "build/test/tests/standin/trevane-standin");
const ffmpeg = process.env.FFMPEG || "ffmpeg";

function requireSetup() {
  const missing = [];
  if (!invokeExe || !existsSync(invokeExe))
    missing.push(`trevane-invoke (TREVANE_INVOKE; ${invokeExe})`);
  if (!standinExe || !existsSync(standinExe))
    missing.push(`trevane-standin (TREVANE_STANDIN; ${standinExe})`);
  if (!existsSync(fileServerExe))
    missing.push(`trevane-file-server (TREVANE_FILE_SERVER; ${fileServerExe})`);
  if (!existsSync(join(distDir, "index.html"))) missing.push("a built page (npm run build)");
  if (missing.length) {
    console.error(`e2e:views needs ${missing.join(", ")}`);
    process.exit(2);
  }
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

async function until(condition, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

const DEEP_LINK_EVENT = "deep-link://new-url";
const deliverLink = (page, link) =>
  page.evaluate(([event, url]) => window.__TREVANE__.emit(event, [url]), [DEEP_LINK_EVENT, link]);

async function railButton(page, name) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name }).click();
}

/** Signs in through the Settings form and the link the stand-in "e-mails". */
async function signIn(page, standin, email) {
  await railButton(page, "Settings");
  await page.getByRole("textbox", { name: "Email address" }).fill(email);
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByText("Check your email").waitFor();
  const link = await standin.nextLine(/^trevane:\/\/[^/]+\/auth\/verify\?token=/);
  await deliverLink(page, link);
  await page.getByText("Signed in via magic link").waitFor();
  await page.getByText(email).waitFor();
}

// The colours of the clips of a long history, one per row in turn.
const rowColours = [
  [208, 32, 32],
  [32, 176, 64],
  [32, 80, 224],
];

const hex = (rgb) => rgb.map((c) => c.toString(16).padStart(2, "0")).join("");

/** `count` entries whose results are one-second clips of the `rowColours`, row by row. */
async function longHistory(dir, count) {
  await mkdir(dir, { recursive: true });
  const clips = rowColours.map((rgb, index) => {
    const path = join(dir, `colour-${index}.mp4`);
    execFileSync(ffmpeg, [
      ...["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=0x${hex(rgb)}:s=320x180:r=24:d=1`],
      ...["-c:v", "libx264", "-pix_fmt", "yuv420p", path],
    ]);
    return path;
  });
  return Array.from({ length: count }, (_, index) => ({
    id: `long-${index}`,
    timestamp: new Date(Date.UTC(2025, 0, 1, 0, count - index)).toISOString(),
    clipA: clips[index % clips.length],
    clipB: clips[(index + 1) % clips.length],
    models: ["fast"],
    prompt: `row ${index + 1}`,
    duration: "5",
    outputDir: dir,
    results: [
      {
        model: "fast",
        videoPath: clips[index % clips.length],
        videoUrl: "",
        elapsedSeconds: 1,
        sizeMb: 0.1,
      },
    ],
    upscaled: [],
  }));
}

/**
 * Writes a History of `count` entries (longHistory) as the app writes it, too long for one
 * command's argument, and shows it.
 */
async function showLongHistory(page, work, count) {
  await writeFile(
    join(work, "config", "com.holmquarry.trevane", "history.json"),
    JSON.stringify(await longHistory(join(work, "long"), count)),
  );
  await page.reload();
  await railButton(page, "History");
}

/** The average colour, [r, g, b], of what the page shows inside `box` less a margin. */
async function shownColour(page, box, margin = 8) {
  const shot = await page.screenshot({
    clip: {
      x: box.x + margin,
      y: box.y + margin,
      width: box.width - 2 * margin,
      height: box.height - 2 * margin,
    },
  });
  const pixel = execFileSync(
    ffmpeg,
    [
      ...["-v", "error", "-f", "png_pipe", "-i", "pipe:0", "-vf", "scale=1:1:flags=area"],
      ...["-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
    ],
    { input: shot },
  );
  return [...pixel.subarray(0, 3)];
}

function expectColour(shown, wanted, what) {
  if (!shown.every((value, index) => Math.abs(value - wanted[index]) <= 40)) {
    throw new Error(`${what}: shows rgb(${shown}), expected about rgb(${wanted})`);
  }
}

/** Waits until the picture is shown (loaded and decoded, not broken); answers its natural size. */
async function loadedPicture(page, picture) {
  await picture.waitFor();
  await page.waitForFunction(
    (img) => img.complete && img.naturalWidth > 0,
    await picture.elementHandle(),
    {
      timeout: 30_000,
    },
  );
  return picture.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
}

/** Every History row wholly in view shows the first frame of its video as a small picture. */
async function checkRowsInView(page) {
  const shown = await page.evaluate(() => {
    const area = document.querySelector("main").getBoundingClientRect();
    return [...document.querySelectorAll("ul[aria-label='Past generations'] > li")]
      .filter((row) => {
        const { top, bottom } = row.getBoundingClientRect();
        return top >= area.top && bottom <= area.bottom;
      })
      .map((row) => Number(row.getAttribute("aria-posinset")));
  });
  if (shown.length < 5) throw new Error(`only rows ${shown} are in view`);
  for (const position of shown) {
    const picture = page.locator(
      `li[aria-posinset="${position}"] [data-testid=entry-thumbnail] img`,
    );
    const [width, height] = await loadedPicture(page, picture);
    if (width > 96 || height > 56)
      throw new Error(`row ${position}'s picture is ${width}×${height}`);
    expectColour(
      await shownColour(page, await picture.boundingBox()),
      rowColours[(position - 1) % rowColours.length],
      `row ${position}`,
    );
  }
  return shown;
}

async function main() {
  requireSetup();
  const work = await mkdtemp(join(tmpdir(), "trevane-e2e-views-"));
  const cleanups = [() => rm(work, { recursive: true, force: true })];
  let passed = 0;
  let failed = 0;
  try {
    const clipsDir = join(work, "clips");
    await makeStills(ffmpeg, clipsDir);

    const { standin, offering } = await startServiceAndUpdate({
      exe: standinExe,
      work,
      ffmpeg,
      cleanups,
    });

    const dialogAnswers = [];
    const host = await startNativeHost({
      invokeExe,
      accountServiceUrl: standin.url,
      env: { XDG_CONFIG_HOME: join(work, "config"), XDG_DATA_HOME: join(work, "data") },
      platform: pickerPlatform(dialogAnswers),
    });
    cleanups.unshift(host.close);
    const browser = await launchBrowser();
    cleanups.unshift(browser.close);

    const { page, problems } = await openPage(
      browser.context,
      `${host.origin}/`,
      installHostBridge,
      host.fileBase,
    );
    await page.getByRole("navigation", { name: "Main" }).waitFor();

    let entry;
    const checks = [
      [
        "no update offered: the latest version",
        async () => {
          await railButton(page, "Settings");
          await page.getByRole("button", { name: "Check for Updates" }).click();
          await page.getByText("You're on the latest version.").waitFor();
          await page.getByRole("button", { name: "Check for Updates" }).waitFor();
        },
      ],
      [
        "sign in by e-mailed link",
        async () => {
          await signIn(page, standin, "ana@example.com");
          await page.getByTitle("5 credits — click to purchase more").waitFor();
          // the balance shows as soon as the reply is in; the save lands just after
          await until(
            async () => (await host.invoke("load_credentials", {})).auth_token,
            "the sign-in to be stored",
          );
        },
      ],
      [
        "upscale an entry from History",
        async () => {
          const { auth_token: token } = await host.invoke("load_credentials", {});
          entry = await makeHistoryEntry(host, token, clipsDir);
          await page.reload();
          await page.getByTitle("2 credits — click to purchase more").waitFor();
          await railButton(page, "History");
          await page.getByText("BALANCED · 1 result").click();
          await page.getByText("Models: BALANCED · Duration: 5s · Prompt: (default)").waitFor();
          // the downloaded result plays from disk once asked to
          expectEqual(
            (await playEach(page, "[data-testid=history-results]", 1)).map(([path]) => path),
            [entry.results[0].videoPath],
            "the result played",
          );

          // 4K, then 2K: each version keeps a file of its own
          for (const [target, label] of [
            ["4k", "BALANCED (4K TOPAZ)"],
            ["2k", "BALANCED (2K TOPAZ)"],
          ]) {
            await page.getByLabel("Target").selectOption(target);
            await page.getByRole("button", { name: "Upscale (1 credit)" }).click();
            await page.getByRole("button", { name: "Upscaling..." }).waitFor();
            await page.getByText(label).waitFor({ timeout: 120_000 });
            await page.getByRole("button", { name: "Upscale (1 credit)" }).waitFor();
          }

          const first = `${entry.outputDir}/transition_upscaled_topaz.mp4`;
          const second = `${entry.outputDir}/transition_upscaled_topaz_2.mp4`;
          const [firstSize, secondSize] = await Promise.all([stat(first), stat(second)]);
          if (!firstSize.size || !secondSize.size || firstSize.size === secondSize.size)
            throw new Error(`upscaled files of ${firstSize.size} and ${secondSize.size} bytes`);
          // The page shows a version at once and saves it after; wait for the save.
          let stored;
          await until(async () => {
            [stored] = await host.invoke("load_history", {});
            return stored.upscaled.length >= 2;
          }, "both versions to be saved");
          expectEqual(
            stored.upscaled,
            [
              { model: "balanced", target: "4k", upscaler: "topaz", videoPath: first },
              { model: "balanced", target: "2k", upscaler: "topaz", videoPath: second },
            ],
            "stored upscaled versions",
          );
          // each version plays its own file, at its own size, after Play
          const played = await playEach(page, "section[aria-label='Upscaled Versions']", 1);
          expectEqual(
            played,
            [
              [first, 3840, 2160],
              [second, 2560, 1440],
            ],
            "the versions' videos",
          );
          await page.getByTitle("0 credits — click to purchase more").waitFor();
        },
      ],
      [
        "each view opens at its top",
        async () => {
          // the detail with its three cards is taller than the window
          const main = page.getByRole("main");
          for (const [open, heading] of [
            [() => page.getByTitle("0 credits — click to purchase more").click(), "Credits"],
            [() => railButton(page, "Settings"), "Settings"],
          ]) {
            await railButton(page, "History");
            await page.getByRole("heading", { name: "Upscaled Versions" }).waitFor();
            await main.evaluate((m) => m.scrollTo(0, m.scrollHeight));
            const scrolled = await main.evaluate((m) => m.scrollTop);
            if (scrolled < 150) throw new Error(`the detail scrolls only ${scrolled} px`);
            await open();
            await page.getByRole("heading", { name: heading, exact: true }).waitFor();
            expectEqual(await main.evaluate((m) => m.scrollTop), 0, `${heading} scrolled by`);
          }
        },
      ],
      [
        "a result or version whose picture the file server does not make still plays",
        async () => {
          const played = [
            entry.results[0].videoPath,
            `${entry.outputDir}/transition_upscaled_topaz.mp4`,
            `${entry.outputDir}/transition_upscaled_topaz_2.mp4`,
          ];
          const isPreview = (url) => url.searchParams.has("preview");
          for (const [how, answer] of [
            ["an error answer", (route) => route.fulfill({ status: 500 })],
            ["refused while busy", (route) => route.fulfill({ status: 503 })],
            ["past its time limit", (route) => route.fulfill({ status: 504 })],
            ["no answer at all", (route) => route.abort("timedout")],
          ]) {
            await page.route(isPreview, answer);
            try {
              // shown anew, so each card asks for its picture again
              await railButton(page, "Settings");
              await railButton(page, "History");
              const main = page.getByRole("main");
              await page.getByRole("heading", { name: "Upscaled Versions" }).waitFor();
              await main.evaluate((m) => m.scrollTo(0, m.scrollHeight));
              await until(
                async () => (await page.getByTestId("video-placeholder").count()) === 3,
                `three placeholders (${how})`,
              );
              expectEqual(await page.getByText("Failed to load video").count(), 0, how);
              expectEqual(
                (await playEach(page, "main", 1)).map(([path]) => path),
                played,
                `the videos played (${how})`,
              );
            } finally {
              await page.unroute(isPreview, answer);
            }
          }
        },
      ],
      [
        "a long History draws only the rows near the view, each with its video's frame",
        async () => {
          const count = 300;
          await showLongHistory(page, work, count);
          const rows = page.getByRole("list", { name: "Past generations" }).getByRole("listitem");
          await rows.first().waitFor();
          const drawn = await rows.count();
          if (drawn > 30) throw new Error(`${drawn} of ${count} rows are in the page`);
          expectEqual(await rows.first().getAttribute("aria-setsize"), String(count), "set size");
          const top = await checkRowsInView(page);
          expectEqual(top[0], 1, "the first row in view");

          await page.getByRole("main").evaluate((main) => main.scrollTo(0, main.scrollHeight));
          await page.locator(`li[aria-posinset="${count}"]`).waitFor();
          if ((await rows.count()) > 30) throw new Error("more rows drawn at the end");
          const end = await checkRowsInView(page);
          expectEqual(end.at(-1), count, "the last row in view");
          await page.getByText(`FAST · 1 result — "row ${count}"`).click();
          await page.getByRole("button", { name: "← Back to History" }).click();
        },
      ],
      [
        "a 1,000-entry History keeps the user's place: the detail opens at its top, Back returns",
        async () => {
          const count = 1000;
          await showLongHistory(page, work, count);
          const main = page.getByRole("main");
          const inView = async (locator, what) => {
            const [area, box] = await Promise.all([main.boundingBox(), locator.boundingBox()]);
            if (!box || box.y < area.y || box.y + box.height > area.y + area.height)
              throw new Error(
                `${what} is out of view: ${JSON.stringify(box)} in ${JSON.stringify(area)}`,
              );
          };
          try {
            for (const size of [
              { width: 900, height: 600 },
              { width: 1400, height: 1000 },
            ]) {
              await page.setViewportSize(size);
              await page.getByRole("heading", { name: "History", exact: true }).waitFor();
              // the list is there once history.json has been read
              await page.getByRole("list", { name: "Past generations" }).waitFor();
              await main.evaluate((m) => m.scrollTo(0, m.scrollHeight));
              const last = page.locator(`li[aria-posinset="${count}"]`);
              await last.waitFor();
              const left = await main.evaluate((m) => m.scrollTop);
              await last.getByText(`FAST · 1 result — "row ${count}"`).click();

              const back = page.getByRole("button", { name: "← Back to History" });
              await back.waitFor();
              expectEqual(
                await main.evaluate((m) => m.scrollTop),
                0,
                `${size.width} px: detail at`,
              );
              await inView(back, "← Back to History");
              await inView(page.getByRole("button", { name: "Regenerate" }), "Regenerate");
              await inView(page.getByRole("heading", { level: 1 }), "the date");

              await back.click();
              await last.waitFor();
              const returned = await main.evaluate((m) => m.scrollTop);
              if (Math.abs(returned - left) > 1)
                throw new Error(
                  `${size.width} px: left the list at ${left}, came back to ${returned}`,
                );
              await inView(last, `row ${count}`);
            }
          } finally {
            await page.setViewportSize({ width: 1200, height: 800 });
          }
        },
      ],
      [
        "an entry missing fields shows only what it has and stays in the file as it is",
        async () => {
          const [clip] = (await longHistory(join(work, "long"), 1))[0].results;
          const bare = {};
          const odd = {
            id: "odd",
            timestamp: null,
            models: [null, "fast"],
            duration: null,
            results: [{ videoPath: clip.videoPath, elapsedSeconds: "x" }],
          };
          // a list with a text in it is kept aside; its entries go on in a fresh file
          const historyFile = join(work, "config", "com.holmquarry.trevane", "history.json");
          await writeFile(historyFile, JSON.stringify([bare, odd, "a note"]));
          await page.reload();
          await railButton(page, "History");
          await page.getByText("History could not be read").waitFor();
          const rows = page.getByRole("list", { name: "Past generations" }).getByRole("listitem");
          await until(async () => (await rows.count()) === 2, "both entries listed");
          const emptyWords = /undefined|NaN|null|\[object/;
          const checkShown = async (what) => {
            const text = await page.getByRole("main").innerText();
            if (emptyWords.test(text)) throw new Error(`${what} reads ${JSON.stringify(text)}`);
            const names = await page
              .getByRole("main")
              .getByRole("button")
              .evaluateAll((buttons) =>
                buttons.map((b) =>
                  (b.getAttribute("aria-label") ?? b.textContent).replace(/\s+/g, " "),
                ),
              );
            const bad = names.filter((name) => !/\S$/.test(name) || emptyWords.test(name));
            if (bad.length) throw new Error(`${what}: buttons named ${JSON.stringify(bad)}`);
          };
          await checkShown("the list");
          expectEqual(
            await rows
              .first()
              .getByRole("button", { name: /^Delete/ })
              .getAttribute("aria-label"),
            "Delete Unknown date",
            "the delete button's name",
          );
          for (const [summary, played] of [
            ["0 results", []],
            ["FAST · 1 result", [clip.videoPath]],
          ]) {
            await page.getByText(summary, { exact: true }).click();
            await page.getByRole("heading", { name: "Unknown date" }).waitFor();
            await checkShown(`the detail of "${summary}"`);
            expectEqual(
              (await playEach(page, "main", 1)).map(([path]) => path),
              played,
              "played",
            );
            await page.getByRole("button", { name: "← Back to History" }).click();
          }
          // carried into the fresh file unchanged, and read from it at the next start
          await until(async () => {
            try {
              return isDeepStrictEqual(JSON.parse(await readFile(historyFile, "utf8")), [
                bare,
                odd,
              ]);
            } catch {
              return false;
            }
          }, "the fresh file to hold both entries as they were");
          await page.reload();
          await railButton(page, "History");
          await until(async () => (await rows.count()) === 2, "both entries listed again");
          expectEqual(await page.getByRole("alert").count(), 0, "notices after the restart");
          await checkShown("the list after a restart");
        },
      ],
      [
        "an 8000×8000 still picked as clip A shows its preview",
        async () => {
          const still = join(work, "large.png");
          const colour = [51, 102, 204];
          execFileSync(ffmpeg, [
            ...["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=0x${hex(colour)}:s=8000x8000`],
            ...["-frames:v", "1", still],
          ]);
          await railButton(page, "New");
          dialogAnswers.push(still);
          await page.getByRole("button", { name: "Clip A" }).click();
          const slot = page.getByRole("button", { name: "Clip A large.png" });
          const preview = slot.locator("img");
          const [width, height] = await loadedPicture(page, preview);
          // scaled to the slot's 120 px, not the whole picture
          if (width > 120 || height > 120 || width < 100)
            throw new Error(`the preview is ${width}×${height}`);
          expectEqual(await slot.getByRole("status").count(), 0, "busy signs left");
          expectColour(await shownColour(page, await preview.boundingBox()), colour, "the preview");
        },
      ],
      [
        "buy a pack through the checkout page; the balance follows the payment link",
        async () => {
          await page.getByTitle("0 credits — click to purchase more").click();
          await page.getByTestId("credit-balance").getByText("0", { exact: true }).waitFor();
          const starter = page.getByRole("button", { name: /^Starter\b/ });
          await starter.click();
          await starter.and(page.locator(":enabled")).waitFor();
          const checkoutUrl = host.recorded.opened.at(-1);
          if (!checkoutUrl?.startsWith(`${standin.url}/checkout/`)) {
            throw new Error(`opened ${JSON.stringify(host.recorded.opened)}`);
          }
          // the balance does not move until the payment comes back
          await page.getByTestId("credit-balance").getByText("0", { exact: true }).waitFor();

          const checkout = await browser.context.newPage();
          await checkout.goto(checkoutUrl);
          const paid = checkout.waitForResponse((r) => r.url().endsWith("/pay"));
          await checkout.getByRole("button", { name: "Pay $5" }).click();
          const location = (await paid).headers().location;
          expectEqual(location, "trevane://localhost/payment-success", "payment return link");
          await checkout.close();

          await deliverLink(page, location);
          await page.getByTestId("credit-balance").getByText("5", { exact: true }).waitFor();
        },
      ],
      [
        "sign out and in again",
        async () => {
          await railButton(page, "Settings");
          await page.getByRole("button", { name: "Sign Out" }).click();
          await page.getByRole("textbox", { name: "Email address" }).waitFor();
          // the page clears the stored token without waiting for it; so does this check
          await until(
            async () => !(await host.invoke("load_credentials", {})).auth_token,
            "the stored token to be cleared",
          );
          await page.waitForFunction(
            () => !document.querySelector("button[title$='purchase more']"),
          );

          await signIn(page, standin, "ana@example.com");
          await page.getByTitle("5 credits — click to purchase more").waitFor();
        },
      ],
      [
        "an update offered: downloaded, installed, restart",
        async () => {
          host.setUpdateService(offering.url);
          await railButton(page, "History");
          await railButton(page, "Settings");
          await page.getByRole("button", { name: "Check for Updates" }).click();
          await page.getByText("Update 1.0.3 installed. Restart to apply.").waitFor();
          if (await page.getByRole("button", { name: "Check for Updates" }).count()) {
            throw new Error("Check for Updates is still offered");
          }
          expectEqual(host.recorded.installs, [{ version: "1.0.3", size: 14 }], "installs");
          await page.getByRole("button", { name: "Restart Now" }).click();
          await until(() => host.recorded.restarts === 1, "the restart");
          // the running version until the restart has happened
          await page.getByText(`Version ${appVersion}`).waitFor();
        },
      ],
    ];

    for (const [name, run] of checks) {
      try {
        await run();
        if (problems.length) throw new Error(problems.splice(0).join("\n"));
        passed += 1;
        reportOk(name);
        if (process.env.SCREENSHOT_DIR) {
          await page.screenshot({
            path: join(process.env.SCREENSHOT_DIR, `${passed}.png`),
            fullPage: true,
          });
        }
      } catch (error) {
        failed += 1;
        reportNotOk(name, error?.stack ?? error);
        break;
      }
    }
  } finally {
    for (const cleanup of cleanups) await cleanup().catch(() => undefined);
  }
  reportTotals(passed, failed);
  process.exit(failed ? 1 : 0);
}

await main();
