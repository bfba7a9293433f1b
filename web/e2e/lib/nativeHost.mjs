// Stands in for the window shell around the built page: serves dist/ on loopback, runs every
// application command through the real dispatcher (trevane-invoke against the account-service
// stand-in), serves local files for <video>/<img>, and answers the platform commands the page
// uses (opener, updater, restart), recording them for the test to inspect.
import { execFile } from "node:child_process";
import { createReadStream } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const distDir = resolve(fileURLToPath(new URL("../../dist", import.meta.url)));

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".mp4": "video/mp4",
};

// The version the packaged application reports to the update endpoint.
const CURRENT_VERSION = "1.0.2";

/**
 * @param {{
 *   invokeExe: string,            // trevane-invoke
 *   accountServiceUrl: string,    // passed to every command as --account-service
 *   updateServiceUrl?: string,    // where plugin:updater|check asks; the account service by default
 *   env?: Record<string, string>, // XDG_CONFIG_HOME / XDG_DATA_HOME of the "installed" app
 * }} options
 */
export async function startNativeHost(options) {
  const recorded = { opened: [], restarts: 0, installs: [], commands: [] };
  let offer = null;
  const state = { updateServiceUrl: options.updateServiceUrl ?? options.accountServiceUrl };

  const runCommand = (name, args) =>
    new Promise((done) => {
      execFile(
        options.invokeExe,
        ["--account-service", options.accountServiceUrl, name, JSON.stringify(args ?? {})],
        { env: { ...process.env, ...options.env }, maxBuffer: 64 * 1024 * 1024 },
        (error, stdout, stderr) => {
          if (!error) return done({ ok: true, value: JSON.parse(stdout) });
          const text = stderr.replace(/\n$/, "");
          done({ ok: false, error: text || String(error.message) });
        },
      );
    });

  const platform = {
    "plugin:opener|open_url": async ({ url }) => {
      if (!/^(https?|mailto|tel):/i.test(url))
        return { ok: false, error: `Not allowed to open url ${url}` };
      recorded.opened.push(url);
      return { ok: true, value: null };
    },
    "plugin:updater|check": async () => {
      const target = `${state.updateServiceUrl}/update/linux/x86_64/${CURRENT_VERSION}`;
      const reply = await fetch(target);
      if (reply.status === 204) {
        offer = null;
        return { ok: true, value: null };
      }
      if (!reply.ok) return { ok: false, error: `update endpoint answered ${reply.status}` };
      const release = await reply.json();
      offer = release;
      return {
        ok: true,
        value: {
          version: release.version,
          currentVersion: CURRENT_VERSION,
          date: release.pub_date ?? null,
          body: release.notes ?? null,
        },
      };
    },
    // The package is fetched as the shell would; verifying and installing it is the shell's own
    // work and is tested there.
    "plugin:updater|download_and_install": async () => {
      if (!offer) return { ok: false, error: "no update to install" };
      const reply = await fetch(offer.url);
      if (!reply.ok) return { ok: false, error: `download failed with status ${reply.status}` };
      const bytes = Buffer.from(await reply.arrayBuffer());
      recorded.installs.push({ version: offer.version, size: bytes.length });
      return { ok: true, value: null };
    },
    "plugin:process|restart": async () => {
      recorded.restarts += 1;
      return { ok: true, value: null };
    },
  };

  async function answerInvoke(req, res) {
    let body = "";
    for await (const chunk of req) body += chunk;
    const { cmd, args } = JSON.parse(body);
    recorded.commands.push(cmd);
    const handler = platform[cmd];
    const outcome = handler
      ? await handler(args ?? {})
      : cmd.startsWith("plugin:")
        ? { ok: false, error: `Command ${cmd} not allowed by ACL` }
        : await runCommand(cmd, args);
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(outcome));
  }

  async function serveLocalFile(req, res, path) {
    let info;
    try {
      info = await stat(path);
    } catch {
      return res.writeHead(404).end();
    }
    const type = types[extname(path).toLowerCase()] ?? "application/octet-stream";
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
    if (range && (range[1] || range[2])) {
      const start = range[1] ? Number(range[1]) : Math.max(0, info.size - Number(range[2]));
      const end = range[1] && range[2] ? Math.min(Number(range[2]), info.size - 1) : info.size - 1;
      if (start > end) return res.writeHead(416, { "Content-Range": `bytes */${info.size}` }).end();
      res.writeHead(206, {
        "Content-Type": type,
        "Accept-Ranges": "bytes",
        "Content-Range": `bytes ${start}-${end}/${info.size}`,
        "Content-Length": end - start + 1,
      });
      return createReadStream(path, { start, end }).pipe(res);
    }
    res.writeHead(200, {
      "Content-Type": type,
      "Accept-Ranges": "bytes",
      "Content-Length": info.size,
    });
    createReadStream(path).pipe(res);
  }

  async function serveDist(res, path) {
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const fail = (error) => {
      if (!res.headersSent) res.writeHead(500);
      res.end(String(error));
    };
    if (req.method === "POST" && url.pathname === "/__invoke") {
      answerInvoke(req, res).catch(fail);
    } else if (url.pathname === "/__file") {
      serveLocalFile(req, res, url.searchParams.get("path") ?? "").catch(fail);
    } else {
      serveDist(res, url.pathname).catch(fail);
    }
  });
  const origin = await new Promise((ready) =>
    server.listen(0, "127.0.0.1", () => ready(`http://127.0.0.1:${server.address().port}`)),
  );

  return {
    origin,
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
    close: () => new Promise((done) => server.close(done)),
  };
}

/**
 * Runs in the page before its script, as the shell's injected object does: commands go to the
 * host, events are delivered through emit().
 */
export function installHostBridge() {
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
    convertFileSrc: (path) => `/__file?path=${encodeURIComponent(path)}`,
    emit(event, payload) {
      listeners.get(event)?.forEach((handler) => handler(payload));
    },
  };
}
