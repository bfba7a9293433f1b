// Stands in for the window shell around the built page: serves dist/ on loopback, runs every
// application command through the real dispatcher (trevane-invoke against the account-service
// stand-in), has the app's own local file server (trevane-file-server) serve local files and
// their previews for <video>/<img>, and answers the platform commands the page uses (opener,
// updater, restart, plus any a test adds), recording them for the test to inspect.
import { execFile, spawn } from "node:child_process";
import { createReadStream, readFileSync } from "node:fs";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const distDir = resolve(fileURLToPath(new URL("../../dist", import.meta.url)));
const repo = resolve(fileURLToPath(new URL("../../..", import.meta.url)));

/** The app's local file server, built with the test build. */
export const fileServerExe =
  process.env.TREVANE_FILE_SERVER || join(repo, "build/test/tools/trevane-file-server");

/**
 * The platform commands of a window at scale 1 whose file dialog hands out the paths queued in
 * `dialogAnswers`.
 * @param {string[]} dialogAnswers
 */
export function pickerPlatform(dialogAnswers) {
  return {
    "plugin:window|scale_factor": () => 1,
    "plugin:dialog|open": () => dialogAnswers.shift() ?? null,
  };
}

/**
 * Starts trevane-file-server for the page at `pageOrigin` with the environment of the "installed"
 * app; resolves once it has printed the base URL that file paths are appended to.
 */
function startFileServer(pageOrigin, env) {
  const child = spawn(fileServerExe, [pageOrigin], {
    env,
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const exited = new Promise((done) => child.once("exit", done));
  const base = new Promise((ready, fail) => {
    child.once("error", fail);
    exited.then((code) => fail(new Error(`trevane-file-server ended (${code}): ${stderr}`)));
    createInterface({ input: child.stdout }).once("line", (line) => ready(line.trim()));
  });
  return base.then((fileBase) => ({
    fileBase,
    // It serves until its standard input closes.
    stop: async () => {
      child.stdin.end();
      await exited;
    },
  }));
}

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
};

/** The application's version, which it reports to the update endpoint and shows in Settings. */
export const appVersion = JSON.parse(
  readFileSync(new URL("../../../config/app.json", import.meta.url), "utf8"),
).version;

/** Serves a file of the built page in `dist`; nothing outside it. */
async function sendPageFile(res, dist, pathname) {
  const file = normalize(join(dist, pathname === "/" ? "index.html" : pathname));
  if (!file.startsWith(dist + sep)) return res.writeHead(403).end();
  let info;
  try {
    info = await stat(file);
    if (!info.isFile()) throw new Error("not a file");
  } catch {
    return res.writeHead(404).end();
  }
  res.writeHead(200, {
    "Content-Type": types[extname(file).toLowerCase()] ?? "application/octet-stream",
    "Content-Length": info.size,
  });
  createReadStream(file).pipe(res);
}

/** Listens on a free loopback port; `route` answers each request. */
async function listenOnLoopback(route) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    Promise.resolve()
      .then(() => route(req, res, url))
      .catch((error) => {
        if (!res.headersSent) res.writeHead(500);
        res.end(String(error));
      });
  });
  const origin = await new Promise((ready) =>
    server.listen(0, "127.0.0.1", () => ready(`http://127.0.0.1:${server.address().port}`)),
  );
  return { origin, close: () => new Promise((done) => server.close(done)) };
}

/** Serves only the built page, for checks that stand in for the whole bridge inside the page. */
export function startPageServer({ dist = distDir } = {}) {
  return listenOnLoopback((req, res, url) => sendPageFile(res, dist, url.pathname));
}

/**
 * @param {{
 *   invokeExe: string,            // trevane-invoke
 *   accountServiceUrl: string,    // passed to every command as --account-service
 *   updateServiceUrl?: string,    // where plugin:updater|check asks; the account service by default
 *   env?: Record<string, string>, // HOME / XDG_CONFIG_HOME / XDG_DATA_HOME of the "installed" app
 *   dist?: string,                // the built page; dist/ by default
 *   platform?: Record<string, (args: object) => unknown>, // further platform commands: return
 *                                 // the value, or throw for the error the page sees
 * }} options
 */
export async function startNativeHost(options) {
  const recorded = { opened: [], restarts: 0, installs: [], commands: [] };
  let offer = null;
  const state = { updateServiceUrl: options.updateServiceUrl ?? options.accountServiceUrl };
  const dist = options.dist ?? distDir;

  const runCommand = (name, args) =>
    new Promise((done) => {
      execFile(
        options.invokeExe,
        ["--account-service", options.accountServiceUrl, name, JSON.stringify(args ?? {})],
        { env: { ...process.env, ...options.env }, maxBuffer: 256 * 1024 * 1024 },
        (error, stdout, stderr) => {
          if (!error) return done({ ok: true, value: JSON.parse(stdout) });
          const text = stderr.replace(/\n$/, "");
          done({ ok: false, error: text || String(error.message) });
        },
      );
    });

  const platform = {
    "plugin:opener|open_url": ({ url }) => {
      if (!/^(https?|mailto|tel):/i.test(url)) throw new Error(`Not allowed to open url ${url}`);
      recorded.opened.push(url);
      return null;
    },
    "plugin:updater|check": async () => {
      const target = `${state.updateServiceUrl}/update/linux/x86_64/${appVersion}`;
      const reply = await fetch(target);
      if (reply.status === 204) {
        offer = null;
        return null;
      }
      if (!reply.ok) throw new Error(`update endpoint answered ${reply.status}`);
      const release = await reply.json();
      offer = release;
      return {
        version: release.version,
        currentVersion: appVersion,
        date: release.pub_date ?? null,
        body: release.notes ?? null,
      };
    },
    // The package is fetched as the shell would; verifying and installing it is the shell's own
    // work and is tested there.
    "plugin:updater|download_and_install": async () => {
      if (!offer) throw new Error("no update to install");
      const reply = await fetch(offer.url);
      if (!reply.ok) throw new Error(`download failed with status ${reply.status}`);
      const bytes = Buffer.from(await reply.arrayBuffer());
      recorded.installs.push({ version: offer.version, size: bytes.length });
      return null;
    },
    "plugin:process|restart": () => {
      recorded.restarts += 1;
      return null;
    },
    ...options.platform,
  };

  async function answerPlatform(cmd, args) {
    try {
      const handler = platform[cmd];
      if (!handler) throw new Error(`Command ${cmd} not allowed by ACL`);
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (error) {
      return { ok: false, error: error.message };
    }
  }

  async function answerInvoke(req, res) {
    let body = "";
    for await (const chunk of req) body += chunk;
    const { cmd, args } = JSON.parse(body);
    recorded.commands.push(cmd);
    const outcome = cmd.startsWith("plugin:")
      ? await answerPlatform(cmd, args ?? {})
      : await runCommand(cmd, args);
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(outcome));
  }

  const { origin, close } = await listenOnLoopback((req, res, url) => {
    if (req.method === "POST" && url.pathname === "/__invoke") return answerInvoke(req, res);
    return sendPageFile(res, dist, url.pathname);
  });
  // Previews are cached under the app's cache folder: one of its own for this host, unless the
  // test names one.
  const cacheHome =
    options.env?.XDG_CACHE_HOME ?? (await mkdtemp(join(tmpdir(), "trevane-cache-")));
  let files;
  try {
    files = await startFileServer(origin, {
      ...process.env,
      ...options.env,
      XDG_CACHE_HOME: cacheHome,
    });
  } catch (error) {
    await close();
    throw error;
  }

  return {
    origin,
    /** What the page's file URLs start with: the path, URI-encoded, follows. */
    fileBase: files.fileBase,
    cacheHome,
    recorded,
    /** Runs one command the way the page would, for setting up and checking state. */
    invoke: async (name, args) => {
      const outcome = await runCommand(name, args);
      if (!outcome.ok) throw new Error(`${name} failed: ${outcome.error}`);
      return outcome.value;
    },
    setUpdateService(url) {
      state.updateServiceUrl = url;
    },
    async close() {
      await files.stop();
      await close();
      if (!options.env?.XDG_CACHE_HOME) await rm(cacheHome, { recursive: true, force: true });
    },
  };
}

/**
 * Runs in the page before its script, as the shell's injected object does: commands go to the
 * host, local files to the file server at `fileBase`, events are delivered through emit().
 * @param {string} fileBase
 */
export function installHostBridge(fileBase) {
  const listeners = new Map();
  window.__TREVANE__ = {
    async invoke(cmd, args = {}) {
      const reply = await fetch("/__invoke", {
        method: "POST",
        body: JSON.stringify({ cmd, args: JSON.parse(JSON.stringify(args)) }),
      });
      const outcome = await reply.json();
      if (!outcome.ok) throw new Error(outcome.error);
      return outcome.value;
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    convertFileSrc: (path) => `${fileBase}${encodeURIComponent(path)}`,
    emit(event, payload) {
      listeners.get(event)?.forEach((handler) => handler(payload));
    },
  };
}
