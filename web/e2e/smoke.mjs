// Smoke check of the built page in Chromium: serves dist/ on loopback, stands in for the native
// shell's bridge, and checks that the page gets past its start-up gate to the rail.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const dist = resolve(fileURLToPath(new URL("../dist", import.meta.url)));
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

function serveDist() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ready) =>
    server.listen(0, "127.0.0.1", () => ready({ server, port: server.address().port })),
  );
}

// Runs in the page before its script, as the shell's injected object does.
function installFakeBridge(scenario) {
  if (scenario.theme) localStorage.setItem("trevane.theme", scenario.theme);
  const listeners = new Map();
  const answers = {
    check_ffmpeg_status: () => scenario.ffmpegStatus,
    install_ffmpeg: () => new Promise((done) => setTimeout(() => done(null), scenario.installMs)),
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
    scenario: { ffmpegStatus: "missing", installMs: 1500, theme: "light" },
    async run(page) {
      await page.getByText("Setting up for first use").waitFor();
      expectEqual(await page.getAttribute("html", "data-theme"), "light");
      expectEqual(await bodyColour(page), "rgb(247, 247, 249)");
      const wordmark = page.getByAltText("Trevane");
      await wordmark.waitFor();
      const width = await wordmark.evaluate((img) => img.complete && img.naturalWidth);
      if (!width) throw new Error("the wordmark image did not load");
      if (process.env.GATE_SCREENSHOT) await page.screenshot({ path: process.env.GATE_SCREENSHOT });
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      expectEqual(await page.evaluate(() => window.__calls.includes("install_ffmpeg")), true);
    },
  },
];

function expectEqual(actual, expected) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

const bodyColour = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

const { server, port } = await serveDist();
const profile = await mkdtemp(join(tmpdir(), "trevane-e2e-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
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
context.setDefaultTimeout(15000);

let passed = 0;
let failed = 0;
try {
  for (const check of checks) {
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (msg) => msg.type() === "error" && problems.push(`console: ${msg.text()}`));
    await page.addInitScript(installFakeBridge, check.scenario);
    try {
      await page.goto(`http://127.0.0.1:${port}/`);
      await check.run(page);
      if (problems.length) throw new Error(problems.join("\n"));
      passed += 1;
      console.log(`ok - ${check.name}`);
    } catch (error) {
      failed += 1;
      console.log(
        `not ok - ${check.name}\n  ${String(error?.message ?? error)
          .split("\n")
          .join("\n  ")}`,
      );
    } finally {
      await page.close();
    }
  }
} finally {
  await context.close();
  server.close();
  await rm(profile, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
