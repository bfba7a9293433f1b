// The main road, end to end: the built page in Chromium, every command answered by the real
// back end (trevane-invoke) against the local stand-in of the account service. Signs in through
// the printed link, picks two clips made with FFmpeg, generates with upscaling, and checks the
// videos play, the files on disk, the charged credits and history.json.
//
// Needs: trevane-invoke and trevane-standin (TREVANE_INVOKE / TREVANE_STANDIN, else the test
// build under build/test), ffmpeg and ffprobe on PATH, /usr/bin/chromium (CHROMIUM_PATH).
import { execFile, spawn } from "node:child_process";
import { createReadStream } from "node:fs";
import { mkdir, mkdtemp, readFile, readdir, rm, stat } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { build } from "vite";

const run = promisify(execFile);
const web = resolve(fileURLToPath(new URL("..", import.meta.url)));
const repo = resolve(web, "..");
const invokeExe = process.env.TREVANE_INVOKE || join(repo, "build/test/tools/trevane-invoke");
const standinExe =
  process.env.TREVANE_STANDIN || join(repo, "build/test/tests/standin/trevane-standin");
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

const root = await mkdtemp(join(tmpdir(), "trevane-road-"));
const dirs = {
  dist: join(root, "dist"),
  clips: join(root, "My Clips"),
  config: join(root, "config"),
  data: join(root, "data"),
  standin: join(root, "standin"),
  profile: join(root, "profile"),
};
const cleanups = [];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// --- the stand-in account service ------------------------------------------------------------

/** Starts the stand-in; resolves with its origin and a way to wait for the next printed link. */
function startStandin() {
  const child = spawn(standinExe, ["--port", "0", "--data", dirs.standin], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  cleanups.push(() => child.kill("SIGTERM"));
  const links = [];
  const waiting = [];
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((ready, failed) => {
    child.on("error", failed);
    child.on("exit", (code) => failed(new Error(`stand-in exited (${code}): ${stderr}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const listening = line.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)$/);
      if (listening) {
        ready({
          origin: listening[1],
          nextLink: () =>
            links.length ? Promise.resolve(links.shift()) : new Promise((r) => waiting.push(r)),
        });
      } else if (line.startsWith("trevane://")) {
        const next = waiting.shift();
        if (next) next(line);
        else links.push(line);
      }
    });
  });
}

// --- the shell's part, over loopback ----------------------------------------------------------

const env = {
  ...process.env,
  HOME: root,
  XDG_CONFIG_HOME: dirs.config,
  XDG_DATA_HOME: dirs.data,
};

/** One command through the real dispatcher: resolves with its JSON, rejects with its text. */
async function invokeCommand(origin, cmd, args) {
  try {
    const { stdout } = await run(
      invokeExe,
      ["--account-service", origin, cmd, JSON.stringify(args ?? {})],
      { env, maxBuffer: 256 * 1024 * 1024 },
    );
    return { ok: true, value: JSON.parse(stdout) };
  } catch (failure) {
    if (typeof failure.code !== "number") throw failure;
    return { ok: false, error: String(failure.stderr).replace(/\n$/, "") };
  }
}

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".mp4": "video/mp4",
  ".jpg": "image/jpeg",
  ".png": "image/png",
};

/** Serves a file, honouring a single byte range as the shell's local file server does. */
async function sendFile(req, res, file) {
  let size;
  try {
    const info = await stat(file);
    if (!info.isFile()) throw new Error("not a file");
    size = info.size;
  } catch {
    return res.writeHead(404).end();
  }
  const headers = {
    "Content-Type": types[extname(file).toLowerCase()] ?? "application/octet-stream",
    "Accept-Ranges": "bytes",
  };
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
  if (range && (range[1] || range[2])) {
    let start = range[1] ? Number(range[1]) : size - Number(range[2]);
    let end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    start = Math.max(0, start);
    if (start > end) {
      return res.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
    }
    res.writeHead(206, {
      ...headers,
      "Content-Range": `bytes ${start}-${end}/${size}`,
      "Content-Length": end - start + 1,
    });
    return createReadStream(file, { start, end }).pipe(res);
  }
  res.writeHead(200, { ...headers, "Content-Length": size });
  createReadStream(file).pipe(res);
}

function readBody(req) {
  return new Promise((done, failed) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => done(body));
    req.on("error", failed);
  });
}

/**
 * The page, the command bridge and local files on one loopback origin. Platform commands are
 * answered here: the file dialog hands out the paths the test queues, and file reads are limited
 * to paths the dialog gave, as the shell's permissions limit them.
 */
function startShell(origin, dialogAnswers) {
  const picked = new Set();
  const platform = {
    "plugin:window|scale_factor": () => 1,
    "plugin:dialog|open": () => {
      const path = dialogAnswers.shift() ?? null;
      if (path) picked.add(path);
      return path;
    },
    "plugin:fs|read_file": async ({ path }) => {
      if (!picked.has(path)) throw new Error("Command plugin:fs|read_file not allowed by ACL");
      return (await readFile(path)).toString("base64");
    },
  };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/__invoke" && req.method === "POST") {
      const { cmd, args } = JSON.parse(await readBody(req));
      let answer;
      if (cmd.startsWith("plugin:")) {
        const handler = platform[cmd];
        try {
          if (!handler) throw new Error(`Command ${cmd} not allowed by ACL`);
          answer = { ok: true, value: (await handler(args ?? {})) ?? null };
        } catch (error) {
          answer = { ok: false, error: error.message };
        }
      } else {
        answer = await invokeCommand(origin, cmd, args);
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(answer));
    }
    if (url.pathname === "/__file") {
      const file = normalize(url.searchParams.get("path") ?? "");
      if (!file.startsWith(root + sep)) return res.writeHead(403).end();
      return sendFile(req, res, file);
    }
    const file = normalize(join(dirs.dist, url.pathname === "/" ? "index.html" : url.pathname));
    if (!file.startsWith(dirs.dist + sep)) return res.writeHead(403).end();
    return sendFile(req, res, file);
  });
  cleanups.push(() => new Promise((done) => server.close(done)));
  return new Promise((ready) =>
    server.listen(0, "127.0.0.1", () => ready(`http://127.0.0.1:${server.address().port}`)),
  );
}

// Runs in the page before its script, as the shell's injected object does.
function installBridge() {
  const listeners = new Map();
  window.__TREVANE__ = {
    async invoke(cmd, args = {}) {
      const reply = await fetch("/__invoke", {
        method: "POST",
        body: JSON.stringify({ cmd, args: JSON.parse(JSON.stringify(args)) }),
      });
      const answer = await reply.json();
      if (!answer.ok) throw new Error(answer.error);
      return answer.value;
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    convertFileSrc: (path) => `${location.origin}/__file?path=${encodeURIComponent(path)}`,
    emit(event, payload) {
      listeners.get(event)?.forEach((handler) => handler(payload));
    },
  };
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

  const standin = await startStandin();
  // The page posts its error reports to the account service it was built for.
  process.env.VITE_ACCOUNT_SERVICE_URL = standin.origin;
  await build({
    root: web,
    configFile: join(web, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: dirs.dist, emptyOutDir: true },
  });

  const dialogAnswers = [];
  const shell = await startShell(standin.origin, dialogAnswers);

  const context = await chromium.launchPersistentContext(dirs.profile, {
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
  cleanups.push(() => context.close());
  context.setDefaultTimeout(20_000);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(installBridge);
  await page.goto(shell);

  // First start: the welcome overlay leads to Settings, where the e-mailed link is asked for.
  await page.getByRole("button", { name: "Get Started" }).click();
  await page.getByLabel("Email address").fill("ana@example.com");
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
  const link = await standin.nextLink();
  await page.evaluate((url) => window.__TREVANE__.emit("deep-link://new-url", [url]), link);
  await page.getByText("ana@example.com").waitFor();
  await page.getByTitle("5 credits — click to purchase more").waitFor();

  // The two clips, picked through the file dialog.
  await page.getByRole("button", { name: "New" }).click();
  dialogAnswers.push(clipA);
  await page.getByRole("button", { name: "Clip A" }).click();
  await page.getByRole("button", { name: "Clip A: beach.mp4" }).waitFor();
  dialogAnswers.push(clipB);
  await page.getByRole("button", { name: "Clip B" }).click();
  await page.getByRole("button", { name: "Clip B: city.mp4" }).waitFor();

  await page.getByRole("switch", { name: "Upscale" }).click();
  await page.getByLabel("Target").selectOption("2k");
  check(
    (await page.getByLabel("Cost").textContent()).includes("4 credits· 1 after"),
    "the cost badge should read 4 credits with 1 left",
  );
  await page.getByRole("button", { name: "Generate Transition" }).click();
  await page.getByText("Complete!").waitFor({ timeout: 120_000 });

  // Both results play from the local files.
  const videos = page.locator("video");
  check((await videos.count()) === 2, "two result videos should be shown");
  await page.waitForFunction(
    () => [...document.querySelectorAll("video")].every((video) => video.readyState >= 2),
    null,
    { timeout: 20_000 },
  );
  await page.getByText("BALANCED · 2K TOPAZ").waitFor();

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
  check(entry.results[0].videoUrl.startsWith(standin.origin), "history video URL");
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
  console.log("ok - sign in, pick two clips, generate with upscaling, play, charge, history");
} catch (error) {
  failed = true;
  console.log(
    `not ok - the main road\n  ${String(error?.stack ?? error)
      .split("\n")
      .join("\n  ")}`,
  );
} finally {
  for (const cleanup of cleanups.reverse()) await Promise.resolve(cleanup()).catch(() => undefined);
  await rm(root, { recursive: true, force: true });
}
console.log(`${failed ? 0 : 1} passed, ${failed ? 1 : 0} failed`);
process.exit(failed ? 1 : 0);
