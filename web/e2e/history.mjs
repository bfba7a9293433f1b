// History end to end with files written by older builds or by hand, a long list and the keyboard:
// the built page in Chromium, every command through the real dispatcher (trevane-invoke) against
// the account-service stand-in, whose upscales are held back a few seconds so that the page can
// be left while one runs.
//
//   TREVANE_INVOKE=…/trevane-invoke TREVANE_STANDIN=…/trevane-standin npm run e2e:history
//
// Needs both programs and trevane-file-server (TREVANE_FILE_SERVER; by default all from
// build/test), ffmpeg on PATH (or FFMPEG) and /usr/bin/chromium (or CHROMIUM_PATH). Exits 2 when
// a program is missing.
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { launchBrowser, openPage } from "./lib/browser.mjs";
import { makeStills } from "./lib/clips.mjs";
import { makeHistoryEntry } from "./lib/historyRun.mjs";
import { installHostBridge, pickerPlatform, startNativeHost } from "./lib/nativeHost.mjs";
import { expectReadable, windowSizes } from "./lib/readable.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";
import { startStandin } from "./lib/standin.mjs";
import { buildPageFor, ffmpeg, invokeExe, requireTools, standinExe } from "./lib/tools.mjs";

requireTools("history");

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function until(condition, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

const rail = (page, name) =>
  page.getByRole("navigation", { name: "Main" }).getByRole("button", { name }).click();
const rows = (page) => page.getByRole("list", { name: "Past generations" }).getByRole("listitem");
const backButton = (page) => page.getByRole("button", { name: "← Back to History" });
/** The button that opens the row whose summary ends with `prompt` (its start, when long). */
const rowButton = (page, prompt) =>
  page.getByRole("button", {
    name: new RegExp(prompt.length > 40 ? `"${prompt.slice(0, 40)}[^"]*"$` : `"${prompt}"$`),
  });

/** Every text that runs out of its box, and every row's text or heading that runs under the
 * button beside it. */
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    // text wider than its own box spills over what is beside it
    for (const text of document.querySelectorAll("main :is(h1, h2, p, span)")) {
      if (getComputedStyle(text).overflowX !== "visible") continue;
      if (text.scrollWidth > text.clientWidth + 1)
        problems.push(`${JSON.stringify(text.textContent.slice(0, 40))} runs out of its box`);
    }
    for (const row of document.querySelectorAll("ul[aria-label='Past generations'] > li")) {
      const remove = row.querySelector("button[aria-label^='Delete']").getBoundingClientRect();
      for (const text of row.querySelectorAll("button:first-child span span")) {
        if (text.getBoundingClientRect().right > remove.left + 0.5)
          problems.push(`row ${row.getAttribute("aria-posinset")}'s text runs under Delete`);
      }
    }
    const heading = document.querySelector("main h1");
    const regenerate = [...document.querySelectorAll("main button")].find(
      (b) => b.textContent.trim() === "Regenerate",
    );
    if (heading && regenerate) {
      const right = heading.getBoundingClientRect().right;
      if (right > regenerate.getBoundingClientRect().left + 0.5)
        problems.push("the heading runs under Regenerate");
    }
    return problems;
  });
}

/**
 * The page as it stands, at both window sizes and in both themes: no text under a button beside
 * it, and what every view must be (no sideways scrolling, no axe-core violation). Throws with all
 * that was found.
 */
async function expectSound(page, state) {
  const problems = [];
  const own = page.viewportSize();
  try {
    for (const size of windowSizes) {
      await page.setViewportSize(size);
      for (const problem of await layoutProblems(page))
        problems.push(`${size.width} px: ${problem}`);
    }
  } finally {
    await page.setViewportSize(own);
  }
  check(!problems.length, `${state}:\n${problems.join("\n")}`);
  await expectReadable(page, state);
}

/** What has focus: its text, or its name. */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element?.getAttribute("aria-label") ?? element?.textContent?.trim() ?? "";
  });

async function expectFocus(page, wanted, what) {
  await until(
    async () => {
      const now = await focused(page);
      return typeof wanted === "string" ? now === wanted : wanted.test(now);
    },
    `${what} (focus is on ${JSON.stringify((await focused(page)).slice(0, 80))})`,
  );
}

/** Whether `locator` is wholly inside the views' scrolling area. */
async function wholyInView(page, locator) {
  const [area, box] = await Promise.all([
    page.getByRole("main").boundingBox(),
    locator.boundingBox(),
  ]);
  return !!box && box.y >= area.y - 0.5 && box.y + box.height <= area.y + area.height + 0.5;
}

async function main() {
  const work = await mkdtemp(join(tmpdir(), "trevane-e2e-history-"));
  const cleanups = [() => rm(work, { recursive: true, force: true })];
  let passed = 0;
  let failed = 0;
  try {
    const standin = await startStandin({
      exe: standinExe,
      dataDir: join(work, "service"),
      args: ["--ffmpeg", ffmpeg, "--fault", "slow-jobs@/upscale", "--fault-delay-ms", "8000"],
    });
    cleanups.unshift(standin.stop);
    const dist = join(work, "dist");
    await buildPageFor(standin.url, dist);
    const clipsDir = join(work, "clips");
    await makeStills(ffmpeg, clipsDir);
    const config = join(work, "config");
    const host = await startNativeHost({
      invokeExe,
      accountServiceUrl: standin.url,
      env: { XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(work, "data") },
      dist,
      platform: pickerPlatform([]),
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
    const historyFile = join(config, "com.holmquarry.trevane", "history.json");
    const stored = async () => JSON.parse(await readFile(historyFile, "utf8"));
    const untilStored = (list, what) =>
      until(async () => {
        try {
          // as JSON holds it: no undefined members
          return isDeepStrictEqual(await stored(), JSON.parse(JSON.stringify(list)));
        } catch {
          return false;
        }
      }, what);

    /** Writes `list` as history.json, reloads the page and shows History. */
    const showHistory = async (list) => {
      await writeFile(historyFile, JSON.stringify(list));
      await page.reload();
      await rail(page, "History");
      await page.getByRole("heading", { name: "History", exact: true }).waitFor();
    };

    // Signed in, with one run made for real: its video can be upscaled.
    await rail(page, "Settings");
    await page.getByRole("textbox", { name: "Email address" }).fill("ana@example.com");
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    const link = await standin.nextLine(/^trevane:\/\/[^/]+\/auth\/verify\?token=/);
    await page.evaluate((url) => window.__TREVANE__.emit("deep-link://new-url", [url]), link);
    await page.getByTitle("5 credits — click to purchase more").waitFor();
    await until(async () => (await host.invoke("load_credentials", {})).auth_token, "sign-in");
    const { auth_token: token } = await host.invoke("load_credentials", {});
    const run = await makeHistoryEntry(host, token, clipsDir);

    // Entries as older builds or a hand may have left them. Each has a prompt to find it by.
    const entry = (prompt, fields = {}) => {
      const { id: _id, ...rest } = run;
      return { ...rest, prompt, ...fields };
    };
    const [result] = run.results;
    const longPrompt = "p".repeat(10_000);
    const odd = [
      entry("no id one"),
      entry("no id two"),
      entry("no id three"),
      entry("shared one", { id: "shared" }),
      entry("shared two", { id: "shared" }),
      entry("bad time one", { id: 5, timestamp: "NaN" }),
      entry("bad time two", { id: null, timestamp: "null" }),
      entry("bad time three", { id: "t", timestamp: "2".repeat(300) }),
      entry("huge", {
        id: "huge",
        duration: "1e21",
        results: [{ ...result, elapsedSeconds: 1e300, sizeMb: 1e21 }],
      }),
      entry("negative", {
        id: "neg",
        duration: -1,
        results: [{ ...result, elapsedSeconds: -3, sizeMb: -5 }],
      }),
      entry("no files", { id: "nf", results: [{ model: "balanced" }, { videoPath: "" }] }),
      entry("no folder", { id: "nd", outputDir: undefined }),
      entry(longPrompt, {
        id: "long",
        models: ["m".repeat(300)],
        clipA: `${clipsDir}/${"c".repeat(200)}.png`,
      }),
    ];
    const oddWords = /NaN|null|undefined|e\+\d|-\d[\d.]*\s?(s|MB)\b/;

    const checks = [
      [
        "odd entries read soundly, and nothing scrolls sideways at 900 and 1400 px",
        async () => {
          await showHistory(odd);
          await rows(page).first().waitFor();
          const main = page.getByRole("main");
          // the list is drawn near the view only: read it from top to bottom
          const seen = new Map();
          for (let top = 0; ; top += 300) {
            await main.evaluate((m, y) => m.scrollTo(0, y), top);
            // the rows of the new place are drawn by the frame after the scroll
            await until(async () => {
              await page.evaluate(
                () =>
                  new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))),
              );
              for (const row of await rows(page).all())
                if (await wholyInView(page, row)) return true;
              return false;
            }, "rows drawn where the list was scrolled to");
            for (const row of await rows(page).all()) {
              const at = await row.getAttribute("aria-posinset");
              seen.set(at, {
                text: await row.innerText(),
                remove: await row
                  .getByRole("button", { name: /^Delete/ })
                  .getAttribute("aria-label"),
              });
            }
            if (await main.evaluate((m) => m.scrollTop + m.clientHeight >= m.scrollHeight - 1))
              break;
          }
          check(seen.size === odd.length, `${seen.size} of ${odd.length} rows`);
          for (const [at, { text, remove }] of seen) {
            check(!oddWords.test(text), `row ${at} reads ${JSON.stringify(text.slice(0, 200))}`);
            const unknown = ["bad time one", "bad time two", "bad time three"].some((p) =>
              text.includes(p),
            );
            if (unknown) {
              check(text.startsWith("Unknown date"), `row ${at} reads ${text.slice(0, 80)}`);
              check(remove === "Delete Unknown date", `row ${at}'s delete is named ${remove}`);
            }
          }
          const summaries = [...seen.values()].map(({ text }) => text.split("\n")[1]);
          check(
            summaries.includes('BALANCED · 0 results — "no files"'),
            `summaries: ${JSON.stringify(summaries)}`,
          );
          await main.evaluate((m) => m.scrollTo(0, 0));
          await expectSound(page, "the list");

          for (const [prompt, reads] of [
            ["huge", "Models: BALANCED · Prompt: huge"],
            ["negative", "Models: BALANCED · Prompt: negative"],
            ["bad time one", null],
            [longPrompt, null],
          ]) {
            await main.evaluate((m) => m.scrollTo(0, 0));
            const row = rowButton(page, prompt);
            if (!(await row.count())) await main.evaluate((m) => m.scrollTo(0, m.scrollHeight));
            await row.click();
            await backButton(page).waitFor();
            const text = await main.innerText();
            check(
              !oddWords.test(text),
              `the detail of ${prompt.slice(0, 20)}: ${text.slice(0, 300)}`,
            );
            if (reads) await page.getByText(reads, { exact: true }).waitFor();
            // the whole prompt is there, wrapped
            if (prompt === longPrompt) check(text.includes(longPrompt), "the long prompt is cut");
            await expectSound(page, `the detail of ${prompt.slice(0, 20)}`);
            await backButton(page).click();
          }

          await rowButton(page, "no folder").click();
          const upscale = page.getByRole("button", { name: "Upscale (1 credit)" });
          check(await upscale.isDisabled(), "an entry without a folder can be upscaled");
          await page
            .getByText(
              "No output folder is recorded for this entry, so there is nowhere to save an upscale.",
            )
            .waitFor();
          await backButton(page).click();
        },
      ],
      [
        "a delete from the keyboard drops only the chosen entry and focuses the next row",
        async () => {
          await showHistory(odd);
          for (const [prompt, next] of [
            ["no id two", /"no id three"$/],
            ["shared one", /"shared two"$/],
          ]) {
            const row = rows(page).filter({ has: rowButton(page, prompt) });
            await row.getByRole("button", { name: /^Delete/ }).focus();
            await page.keyboard.press("Enter");
            await expectFocus(page, next, `focus after deleting "${prompt}"`);
          }
          await untilStored(
            odd.filter((e) => !["no id two", "shared one"].includes(e.prompt)),
            "history.json to lack exactly the two deleted entries",
          );
        },
      ],
      [
        "an upscale stays with its entry across views: one submission, one version",
        async () => {
          const before = await stored();
          const chosen = before.findIndex((e) => e.prompt === "shared two");
          const main = page.getByRole("main");
          await main.evaluate((m) => m.scrollTo(0, 0));
          // opened from the keyboard: focus goes into the detail
          await rowButton(page, "shared two").focus();
          await page.keyboard.press("Enter");
          await expectFocus(page, /^\S.*\d/, "focus on the detail's heading");
          check(
            await page.evaluate(() => document.activeElement?.tagName === "H1"),
            "the heading has no focus",
          );
          await page.getByLabel("Target").selectOption("2k");
          await page.getByRole("button", { name: "Upscale (1 credit)" }).click();
          const running = page.getByRole("button", { name: "Upscaling..." });
          await running.waitFor();
          await page.getByRole("status").filter({ hasText: "Upscaling..." }).waitFor();
          await expectSound(page, "an upscale under way");

          await rail(page, "Settings");
          await rail(page, "History");
          await running.waitFor();
          check(await running.isDisabled(), "a running upscale can be started again");
          await backButton(page).focus();
          await page.keyboard.press("Enter");
          await expectFocus(page, /"shared two"$/, "focus back on the opened row");

          await rowButton(page, "no id one").click();
          const other = page.getByRole("button", { name: "Upscale (1 credit)" });
          await other.waitFor();
          check(await other.isEnabled(), "the other entry's upscale is disabled");
          check((await page.getByRole("status").count()) === 0, "the other entry shows a status");
          await backButton(page).click();

          await rowButton(page, "shared two").click();
          await page.getByText("BALANCED (2K TOPAZ)").waitFor({ timeout: 120_000 });
          await page.getByRole("button", { name: "Upscale (1 credit)" }).waitFor();
          const submissions = host.recorded.commands.filter((c) => c === "server_submit_upscale");
          check(submissions.length === 1, `${submissions.length} upscales submitted`);
          const version = {
            model: "balanced",
            target: "2k",
            upscaler: "topaz",
            videoPath: `${run.outputDir}/transition_upscaled_topaz.mp4`,
          };
          await untilStored(
            before.map((e, n) => (n === chosen ? { ...e, upscaled: [version] } : e)),
            "history.json to hold the version on the chosen entry only",
          );
          await expectSound(page, "the detail with its upscaled version");
          await backButton(page).click();
        },
      ],
      [
        "Back puts the opened row in view after a resize and after Settings, and focuses it",
        async () => {
          const long = Array.from({ length: 300 }, (_, n) =>
            entry(`row ${n + 1}`, { id: `long-${n}`, results: [] }),
          );
          const main = page.getByRole("main");
          try {
            await page.setViewportSize(windowSizes[1]);
            await showHistory(long);
            await main.evaluate((m) => m.scrollTo(0, 5000));
            // the lowest row wholly in view, once the list has drawn the rows there
            let lowest = null;
            await until(async () => {
              for (const row of await rows(page).all())
                if (await wholyInView(page, row)) lowest = row;
              return lowest !== null;
            }, "rows drawn where the list was scrolled to");
            const name = await lowest.getByRole("button").first().innerText();
            const prompt = name.match(/"(row \d+)"/)[1];
            await rowButton(page, prompt).click();
            await backButton(page).waitFor();
            await page.setViewportSize(windowSizes[0]);
            await backButton(page).click();
            const opened = rowButton(page, prompt);
            await opened.waitFor();
            check(await wholyInView(page, opened), `${prompt} is out of view after the resize`);
            await expectFocus(page, new RegExp(`"${prompt}"$`), "focus on the opened row");

            await main.evaluate((m) => m.scrollTo(0, 199 * 90));
            await rowButton(page, "row 200").click();
            await rail(page, "Settings");
            await rail(page, "History");
            await backButton(page).click();
            await rowButton(page, "row 200").waitFor();
            check(
              await wholyInView(page, rowButton(page, "row 200")),
              "row 200 is out of view after Settings",
            );
            await expectFocus(page, /"row 200"$/, "focus on row 200");
          } finally {
            await page.setViewportSize({ width: 1200, height: 800 });
          }
        },
      ],
      [
        "deleting the last entry puts focus on the empty list's text",
        async () => {
          await showHistory([entry("only")]);
          await rows(page)
            .getByRole("button", { name: /^Delete/ })
            .focus();
          await page.keyboard.press("Enter");
          await expectFocus(page, /^No generations yet/, "focus on the empty text");
          await expectSound(page, "the empty list");
          await untilStored([], "an empty history.json");
        },
      ],
    ];

    for (const [name, body] of checks) {
      try {
        await body();
        if (problems.length) throw new Error(problems.splice(0).join("\n"));
        passed += 1;
        reportOk(name);
      } catch (error) {
        failed += 1;
        reportNotOk(name, error?.stack ?? error);
        if (process.env.SCREENSHOT_DIR)
          await page
            .screenshot({
              path: join(process.env.SCREENSHOT_DIR, `history-${passed + failed}.png`),
            })
            .catch(() => undefined);
      }
    }
  } finally {
    for (const cleanup of cleanups) await cleanup().catch(() => undefined);
  }
  reportTotals(passed, failed);
  process.exit(failed ? 1 : 0);
}

await main();
