// Smoke check of the built page in Chromium: serves dist/ on loopback, stands in for the native
// shell's bridge, and checks that the page gets past its start-up gate to the rail.
import { launchBrowser } from "./lib/browser.mjs";
import { expectReadable } from "./lib/readable.mjs";
import { startPageServer } from "./lib/nativeHost.mjs";
import { reportNotOk, reportOk, reportTotals } from "./lib/report.mjs";

// Runs in the page before its script, as the shell's injected object does.
function installFakeBridge(scenario) {
  if (scenario.theme) localStorage.setItem("trevane.theme", scenario.theme);
  const listeners = new Map();
  const answers = {
    check_ffmpeg_status: () => scenario.ffmpegStatus,
    // Without a time the install waits for the check to end it, or fails with `installError`.
    install_ffmpeg: () =>
      new Promise((done, fail) => {
        if (scenario.installError) fail(new Error(scenario.installError));
        else if (scenario.installMs === undefined) window.__finishInstall = () => done(null);
        else setTimeout(() => done(null), scenario.installMs);
      }),
    load_credentials: () => ({ auth_token: null, fal_key: null }),
    load_history: () => [],
    save_credentials: () => null,
    server_verify: ({ token }) =>
      token === "good"
        ? { token: "session", user: { id: "u-1", email: "ana@example.com", credits: 7 } }
        : Promise.reject(new Error("Invalid link")),
  };
  window.__calls = [];
  window.__TREVANE__ = {
    async invoke(cmd, args = {}) {
      window.__calls.push(cmd);
      const answer = answers[cmd];
      if (!answer) throw new Error(`Command ${cmd} not found`);
      return JSON.parse(JSON.stringify((await answer(args)) ?? null));
    },
    async listen(event, handler) {
      window.__calls.push(`listen ${event}`);
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    convertFileSrc: (path) => `http://127.0.0.1:1/${encodeURIComponent(path)}`,
    emit(event, payload) {
      listeners.get(event)?.(payload);
    },
  };
}

const checks = [
  {
    name: "video tools present: the gate passes, the rail shows and a sign-in link signs in",
    scenario: { ffmpegStatus: "ready", installMs: 0 },
    async run(page) {
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await page.getByRole("heading", { name: "New Transition" }).waitFor();
      expectEqual(await page.evaluate(() => window.__calls), [
        "check_ffmpeg_status",
        "load_credentials",
        "load_history",
        "listen deep-link://new-url",
        "listen trevane://drag-drop",
      ]);
      expectEqual(await bodyColour(page), "rgb(10, 10, 15)");
      await page.evaluate(() =>
        window.__TREVANE__.emit("deep-link://new-url", [
          "trevane://%%",
          "trevane://app/auth/verify?token=good",
        ]),
      );
      await page.getByTitle("7 credits — click to purchase more").waitFor();
      if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT });
    },
  },
  {
    name: "video tools missing, light theme: the install screen, then the rail",
    scenario: { ffmpegStatus: "missing", theme: "light" },
    async run(page) {
      await page.getByText("Setting up for first use").waitFor();
      await expectReadable(page, "the set-up screen");
      expectEqual(await page.getAttribute("html", "data-theme"), "light");
      expectEqual(await bodyColour(page), "rgb(247, 247, 249)");
      const wordmark = page.getByAltText("Trevane");
      await wordmark.waitFor();
      const width = await wordmark.evaluate((img) => img.complete && img.naturalWidth);
      if (!width) throw new Error("the wordmark image did not load");
      if (process.env.GATE_SCREENSHOT) await page.screenshot({ path: process.env.GATE_SCREENSHOT });
      await page.evaluate(() => window.__finishInstall());
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      expectEqual(await page.evaluate(() => window.__calls.includes("install_ffmpeg")), true);
    },
  },
  {
    name: "video tools cannot be installed: the failure and Retry, readable",
    scenario: {
      ffmpegStatus: "missing",
      installError: "Failed to download FFmpeg: HTTP 503 Service Unavailable",
    },
    async run(page) {
      await page.getByText("Setup failed").waitFor();
      await page.getByText("Failed to download FFmpeg: HTTP 503 Service Unavailable").waitFor();
      await page.getByRole("button", { name: "Retry" }).waitFor();
      await expectReadable(page, "the set-up failure");
    },
  },
];

function expectEqual(actual, expected) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

const bodyColour = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

const server = await startPageServer();
const browser = await launchBrowser({ timeout: 15_000 });

let passed = 0;
let failed = 0;
try {
  for (const check of checks) {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (msg) => msg.type() === "error" && problems.push(`console: ${msg.text()}`));
    await page.addInitScript(installFakeBridge, check.scenario);
    try {
      await page.goto(`${server.origin}/`);
      await check.run(page);
      if (problems.length) throw new Error(problems.join("\n"));
      passed += 1;
      reportOk(check.name);
    } catch (error) {
      failed += 1;
      reportNotOk(check.name, error?.message ?? error);
    } finally {
      await page.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

reportTotals(passed, failed);
process.exit(failed ? 1 : 0);
