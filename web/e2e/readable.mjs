// Every view and state the user meets, end to end, at 900×600 and 1400×1000 in both themes:
// axe-core finds nothing with all its default rules and nothing scrolls sideways; the welcome
// dialog keeps the keyboard inside and Escape skips it; every kind of control shows a focus ring
// that can be seen. The built page in Chromium, every command through the real dispatcher
// (trevane-invoke) against the account-service stand-in, local files and previews through
// trevane-file-server.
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
import { expectFocusRings, expectReadable, windowSizes } from "./lib/readable.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";
import { buildPageFor, ffmpeg, invokeExe, requireTools, standinExe } from "./lib/tools.mjs";
import { startServiceAndUpdate } from "./lib/standin.mjs";

requireTools("readable");

const railButton = (page, name) =>
  page.getByRole("navigation", { name: "Main" }).getByRole("button", { name });
const rail = (page, name) => railButton(page, name).click();
const statusLine = (page) => page.getByRole("region", { name: "Progress" }).getByRole("status");

/** The shell's refusal of a picked file whose path is not UTF-8, as the page receives it. */
const unusablePick = (shownPath) => ({ refuse: `path is not valid UTF-8: ${shownPath}` });

/** Picks `path` as the clip of `slot` through the file dialog; the slot is named by its text. */
async function pick(page, dialogAnswers, slot, path) {
  dialogAnswers.push(path);
  await page.getByRole("button", { name: slot }).click();
  await page.getByRole("button", { name: `${slot} ${path.split("/").pop()}` }).waitFor();
}

/**
 * Holds the page's next call of the command `name`: `sent` resolves once the page has made it, and
 * `release` lets it through (to the real command, or answered with the outcome `answer`).
 */
async function holdCommand(page, name, answer) {
  let reached;
  const sent = new Promise((resolve) => (reached = resolve));
  let letGo;
  const released = new Promise((resolve) => (letGo = resolve));
  let handled;
  const done = new Promise((resolve) => (handled = resolve));
  const handler = async (route) => {
    if (route.request().postDataJSON()?.cmd !== name) return route.fallback();
    reached();
    await released;
    await (answer ? route.fulfill({ json: answer }) : route.fallback());
    handled();
  };
  await page.route("**/__invoke", handler);
  return {
    sent,
    release: async () => {
      letGo();
      await done;
      await page.unroute("**/__invoke", handler);
    },
  };
}

/**
 * A page of its own, through the same host, whose start-up commands are answered by `answers`
 * (command name → route handler); every other command runs as usual.
 */
async function startupPage(context, host, answers) {
  const page = await context.newPage();
  await page.route("**/__invoke", (route) => {
    const answer = answers[route.request().postDataJSON()?.cmd];
    return answer ? answer(route) : route.fallback();
  });
  await page.addInitScript(installHostBridge, host.fileBase);
  await page.goto(`${host.origin}/`);
  return page;
}

const never = () => new Promise(() => undefined);
const answer = (outcome) => (route) => route.fulfill({ json: outcome });

/**
 * From the welcome dialog as it opens: the focus starts on its first button, Tab and Shift+Tab go
 * round its two buttons (also after a click on the rail beside it), Escape skips it for good and
 * the focus lands on the screen's heading.
 */
async function expectWelcomeKeys(page) {
  const focused = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      if (!active || active === document.body) return "the page's body";
      const name = active.getAttribute("aria-label") ?? active.textContent?.trim().slice(0, 40);
      return `${active.closest("[role=dialog]") ? "" : "outside: "}${name || active.tagName}`;
    });
  const seen = [await focused()];
  for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    seen.push(await focused());
  }
  await rail(page, "New");
  await page.keyboard.press("Tab");
  seen.push(await focused());
  const cycle = ["Get Started", "Skip for now"];
  const expected = [0, 1, 0, 1, 0, 1, 0, 0].map((index) => cycle[index]);
  if (seen.join("|") !== expected.join("|"))
    throw new Error(`the focus went ${seen.join(" → ")}; expected ${expected.join(" → ")}`);

  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Sign In to Generate" }).waitFor();
  const stored = await page.evaluate(() => localStorage.getItem("trevane_onboarding_seen"));
  if (stored !== "true") throw new Error(`Escape left the welcome flag at ${stored}`);
  const heading = page.getByRole("heading", { name: "New Transition" });
  if (!(await heading.evaluate((element) => element === document.activeElement)))
    throw new Error(`after Escape the focus is on ${await focused()}`);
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

    const slot = (name) => page.getByRole("button", { name });
    const button = (name) => page.getByRole("button", { name, exact: true });

    // A start-up screen is a page of its own, closed once checked.
    const startup = (answers, shown) => async () => {
      const gate = await startupPage(browser.context, host, answers);
      cleanups.unshift(() => gate.close());
      await gate.getByText(shown).waitFor();
      return gate;
    };

    let heldUpscale;

    // Each state in the order a user meets them; each is checked once reached, on the page that
    // its step answers (the app's page when it answers none).
    const states = [
      [
        "the start-up screen while checking",
        startup({ check_ffmpeg_status: never }, "Starting up..."),
      ],
      [
        "the start-up screen while installing the video tools",
        startup(
          { check_ffmpeg_status: answer({ ok: true, value: "missing" }), install_ffmpeg: never },
          "Setting up for first use",
        ),
      ],
      [
        "the start-up screen after a failed installation",
        startup(
          {
            check_ffmpeg_status: answer({ ok: true, value: "missing" }),
            install_ffmpeg: answer({
              ok: false,
              error: "Failed to download FFmpeg: connection reset",
            }),
          },
          "Setup failed",
        ),
      ],
      [
        "the welcome dialog on first start",
        async () => {
          const dialog = page.getByRole("dialog", { name: "Welcome to Trevane" });
          await dialog.waitFor();
          await expectFocusRings(page, "the welcome dialog", [
            ["Get Started", dialog.getByRole("button", { name: "Get Started" })],
            ["Skip for now", dialog.getByRole("button", { name: "Skip for now" })],
          ]);
          // the rings check left the focus nowhere: back where the dialog put it
          await dialog.getByRole("button", { name: "Get Started" }).focus();
        },
      ],
      [
        "the form signed out, after Tab and Escape in the welcome dialog",
        async () => {
          await expectWelcomeKeys(page);
          await expectFocusRings(page, "the form", [
            ["the rail's New", railButton(page, "New")],
            ["the rail's History", railButton(page, "History")],
            ["the rail's Settings", railButton(page, "Settings")],
            ["the empty Clip A slot", slot("Clip A")],
            ["the empty Clip B slot", slot("Clip B")],
            ["the prompt box", page.getByLabel("Prompt")],
            ["a prompt chip", button("Slow dolly forward")],
            ["the Model select", page.getByLabel("Model")],
            ["the Duration select", page.getByLabel("Duration")],
            ["the Aspect Ratio select", page.getByLabel("Aspect Ratio")],
            ["the Upscale switch", page.getByRole("switch", { name: "Upscale" })],
          ]);
        },
      ],
      [
        "a clip whose long name is not UTF-8, its message wrapped inside its slot",
        async () => {
          const name = `${"Sommerferien_am_Strand_mit_der_ganzen_Familie_".repeat(4)}\uFFFD.mp4`;
          dialogAnswers.push(unusablePick(`/home/ana/Vid\uFFFDos/${name}`));
          await slot("Clip A").click();
          const message = page.getByRole("alert").filter({ hasText: "Can't use" });
          await message.waitFor();
          for (const size of windowSizes) {
            await page.setViewportSize(size);
            const [box, text] = await Promise.all([
              slot("Clip A").boundingBox(),
              message.boundingBox(),
            ]);
            if (text.x < box.x || text.x + text.width > box.x + box.width + 0.5)
              throw new Error(
                `at ${size.width} px the message spans ${text.x}–${text.x + text.width}, ` +
                  `its slot ${box.x}–${box.x + box.width}`,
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
          await button("Sign In").waitFor();
          await expectFocusRings(page, "Settings", [
            ["the e-mail field", page.getByRole("textbox", { name: "Email address" })],
            ["the theme switch", page.getByRole("switch", { name: "Light mode" })],
            ["a link", page.getByRole("main").getByRole("button").filter({ hasText: /Terms/ })],
            ["Check for Updates", button("Check for Updates")],
          ]);
        },
      ],
      [
        "Settings after an update check found none",
        async () => {
          await button("Check for Updates").click();
          await page.getByText("You're on the latest version.").waitFor();
        },
      ],
      [
        "Settings waiting for the e-mailed link",
        async () => {
          await page.getByRole("textbox", { name: "Email address" }).fill("ana@example.com");
          await button("Sign In").click();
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
          const badge = page.getByTitle("5 credits — click to purchase more");
          await badge.click();
          await page.getByRole("heading", { name: "Purchase credits" }).waitFor();
          await expectFocusRings(page, "Credits", [
            ["the rail's credits badge", badge],
            ["Refresh", page.getByRole("button", { name: "Refresh" })],
            ["a small pack", page.getByRole("button", { name: /^Starter\b/ })],
            ["the featured pack", page.getByRole("button", { name: /^Most Popular\b/ })],
          ]);
        },
      ],
      [
        "the form filled in, ready to generate",
        async () => {
          // a clip gone from disk by the time the run starts: the frames cannot be taken
          const gone = join(clips, "gone.png");
          await copyFile(stillA, gone);
          await rail(page, "New");
          await pick(page, dialogAnswers, "Clip A", gone);
          await pick(page, dialogAnswers, "Clip B", stillB);
          await page.getByLabel("Prompt").fill("Slow dolly forward");
          await unlink(gone);
          await expectFocusRings(page, "the filled form", [
            ["the Clip A slot with a still", slot("Clip A")],
            ["Generate Transition", button("Generate Transition")],
          ]);
        },
      ],
      [
        "a run that failed, with its advice",
        async () => {
          await button("Generate Transition").click();
          await button("Try again").waitFor({ timeout: 30_000 });
          await page.getByText("Details").click();
          await expectFocusRings(page, "the error card", [
            ["Try again", button("Try again")],
            ["Details", page.getByText("Details")],
            ["Start Fresh", button("Start Fresh (New Clips)")],
          ]);
        },
      ],
      [
        "Credits signed out, after the sign-in ended during a run",
        async () => {
          // The service refuses the sign-in once the user has gone on to Credits.
          const held = await holdCommand(page, "server_generate", {
            ok: false,
            error: "Unauthorized",
          });
          await pick(page, dialogAnswers, "Clip A", stillA);
          await button("Regenerate").click();
          await held.sent;
          await page.getByTitle(/credits — click to purchase more$/).click();
          await page.getByRole("heading", { name: "Purchase credits" }).waitFor();
          await held.release();
          await page.getByText("Sign in to view credits and purchase packs.").waitFor();
          await expectFocusRings(page, "Credits signed out", [
            ["Go to Settings", button("Go to Settings")],
          ]);
        },
      ],
      [
        "Settings signed in again",
        async () => {
          await rail(page, "Settings");
          await page.getByRole("textbox", { name: "Email address" }).fill("ana@example.com");
          await button("Sign In").click();
          const link = await standin.nextLine(/^trevane:\/\/[^/]+\/auth\/verify\?token=/);
          await page.evaluate((url) => window.__TREVANE__.emit("deep-link://new-url", [url]), link);
          await page.getByText("Signed in via magic link").waitFor();
        },
      ],
      [
        "a run in progress, with upscaling",
        async () => {
          await rail(page, "New");
          await page.getByLabel("Model").selectOption("fast");
          await page.getByRole("switch", { name: "Upscale" }).click();
          await button("Regenerate").click();
          await statusLine(page).filter({ hasText: "Trevane is generating..." }).waitFor();
          await expectFocusRings(page, "the form with upscaling", [
            ["the Target select", page.getByLabel("Target")],
          ]);
        },
      ],
      [
        "a finished run with its result and upscaled version",
        async () => {
          await statusLine(page).filter({ hasText: "Complete!" }).waitFor({ timeout: 120_000 });
          await page.getByRole("button", { name: "Play", exact: true }).nth(1).waitFor();
          await expectFocusRings(page, "the results", [
            ["Play", page.getByRole("button", { name: "Play", exact: true }).first()],
            ["Open", button("Open").first()],
          ]);
        },
      ],
      [
        "a result whose still cannot be made, its film mark clear of Play",
        async () => {
          const stills = (url) => url.searchParams.has("preview");
          await page.route(stills, (route) => route.abort());
          // the result cards are made anew, and ask for their stills again
          await rail(page, "History");
          await rail(page, "New");
          const placeholder = page.getByTestId("video-placeholder").first();
          await placeholder.waitFor();
          await page.unroute(stills);
          const card = placeholder.locator("..");
          const [mark, play] = await Promise.all([
            placeholder.locator("svg").boundingBox(),
            card.getByRole("button", { name: "Play", exact: true }).boundingBox(),
          ]);
          const apart =
            mark.x + mark.width <= play.x ||
            play.x + play.width <= mark.x ||
            mark.y + mark.height <= play.y ||
            play.y + play.height <= mark.y;
          if (!apart)
            throw new Error(
              `the film mark ${JSON.stringify(mark)} lies under Play ${JSON.stringify(play)}`,
            );
        },
      ],
      [
        "History listing the run",
        async () => {
          await rail(page, "History");
          await page.getByText(/^FAST · 1 result/).waitFor();
          await expectFocusRings(page, "History", [
            ["a row", page.getByRole("button").filter({ has: page.getByText(/^FAST · 1 result/) })],
            ["a row's Delete", page.getByRole("button", { name: /^Delete/ }).first()],
          ]);
        },
      ],
      [
        "an entry's detail with its versions",
        async () => {
          await page.getByText(/^FAST · 1 result/).click();
          await button("Upscale (1 credit)").waitFor();
          await expectFocusRings(page, "an entry's detail", [
            ["Back", page.getByRole("button", { name: /Back/ })],
            ["Upscale", button("Upscale (1 credit)")],
          ]);
        },
      ],
      [
        "an entry's upscale under way",
        async () => {
          heldUpscale = await holdCommand(page, "server_submit_upscale");
          await button("Upscale (1 credit)").click();
          await heldUpscale.sent;
          await page
            .getByText(/Upscaling/)
            .first()
            .waitFor();
        },
      ],
      [
        "an entry with its upscaled version",
        async () => {
          await heldUpscale.release();
          await page.getByRole("heading", { name: "Upscaled Versions" }).waitFor({
            timeout: 120_000,
          });
        },
      ],
      [
        "Settings with an update installed",
        async () => {
          host.setUpdateService(offering.url);
          await rail(page, "Settings");
          await button("Check for Updates").click();
          await page.getByText("Update 1.0.3 installed. Restart to apply.").waitFor();
        },
      ],
      [
        "Settings after an update check failed",
        async () => {
          host.setUpdateService("http://127.0.0.1:9");
          await rail(page, "History");
          await rail(page, "Settings");
          await button("Check for Updates").click();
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
      let shown = page;
      try {
        shown = (await reach()) ?? page;
        await expectReadable(shown, name);
        if (problems.length) throw new Error(problems.splice(0).join("\n"));
        passed += 1;
        reportOk(name);
      } catch (error) {
        failed += 1;
        reportNotOk(name, error?.stack ?? error);
        if (process.env.SCREENSHOT_DIR) {
          await shown
            .screenshot({
              path: join(process.env.SCREENSHOT_DIR, `readable-${passed + failed}.png`),
            })
            .catch(() => undefined);
        }
      } finally {
        if (shown !== page) await shown.close().catch(() => undefined);
      }
    }
  } finally {
    for (const cleanup of cleanups) await cleanup().catch(() => undefined);
  }
  reportTotals(passed, failed);
  process.exit(failed ? 1 : 0);
}

await main();
