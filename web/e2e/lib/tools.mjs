// The back-end programs the browser checks drive: from the environment CTest sets, or this
// checkout's test build; FFmpeg from PATH unless FFMPEG names it.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { fileServerExe } from "./nativeHost.mjs";

const web = fileURLToPath(new URL("../..", import.meta.url));
const repo = join(web, "..");
export const invokeExe =
  process.env.TREVANE_INVOKE || join(repo, "build/test/tools/trevane-invoke");
export const standinExe =
  process.env.TREVANE_STANDIN || join(repo, "build/test/tests/standin/trevane-standin");
export const ffmpeg = process.env.FFMPEG || "ffmpeg";

/** Ends the process with exit code 2, naming what is missing, when a program is not there. */
export function requireTools(script) {
  for (const [what, exe] of [
    ["trevane-invoke (TREVANE_INVOKE)", invokeExe],
    ["trevane-standin (TREVANE_STANDIN)", standinExe],
    ["trevane-file-server (TREVANE_FILE_SERVER)", fileServerExe],
  ]) {
    if (!existsSync(exe)) {
      console.error(`e2e:${script} needs ${what}: ${exe}`);
      process.exit(2);
    }
  }
}

/**
 * Builds the page into `outDir` for the account service at `serviceUrl`: the page posts its error
 * reports to the service it was built for, so a check's own stand-in receives them.
 */
export async function buildPageFor(serviceUrl, outDir) {
  process.env.VITE_ACCOUNT_SERVICE_URL = serviceUrl;
  await build({
    root: web,
    configFile: join(web, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
}
