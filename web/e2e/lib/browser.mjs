// Debian's Chromium, headless, with a fresh profile that is removed afterwards.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export async function launchBrowser({ timeout = 20_000 } = {}) {
  const profile = await mkdtemp(join(tmpdir(), "trevane-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  context.setDefaultTimeout(timeout);
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Opens `url` in a new page, `init` (given `initArg`) run before the page's own script;
 * uncaught page errors are collected in `problems`. */
export async function openPage(context, url, init, initArg) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(init, initArg);
  await page.goto(url);
  return { page, problems };
}

/**
 * Presses Play on each result card inside `scope` (a CSS selector), in page order, and waits until
 * its player has reached `readyState` `ready`; answers, per card, the played file's path and the
 * video's width and height. A card scrolled wholly out of view gives its player back, so each one
 * is read as soon as it plays.
 * @returns {Promise<[string, number, number][]>}
 */
export async function playEach(page, scope = "main", ready = 2) {
  const plays = page.locator(scope).getByRole("button", { name: "Play", exact: true });
  const boxes = await plays.elementHandles();
  const played = [];
  for (const play of boxes) {
    const box = await play.evaluateHandle((button) => button.parentElement);
    await play.click();
    const video = await page.waitForFunction(
      ([card, least]) => {
        const player = card.querySelector("video");
        return player && player.readyState >= least ? player : null;
      },
      [box, ready],
      { timeout: 20_000 },
    );
    played.push(
      await video.evaluate((player) => [
        decodeURIComponent(new URL(player.currentSrc).pathname.split("/").pop()),
        player.videoWidth,
        player.videoHeight,
      ]),
    );
  }
  return played;
}
