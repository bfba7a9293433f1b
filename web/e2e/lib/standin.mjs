// Starts the local stand-in of the account service on a free loopback port and follows what it
// prints (its address, and the sign-in links it "e-mails").
import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { createInterface } from "node:readline";

/**
 * @param {{ exe: string, dataDir: string, args?: string[] }} options
 * @returns {Promise<{ url: string, lines: string[], nextLine: (match: RegExp, timeoutMs?: number) => Promise<string>, stop: () => Promise<void> }>}
 */
export function startStandin({ exe, dataDir, args = [] }) {
  const child = spawn(exe, ["--data", dataDir, "--port", "0", ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const lines = [];
  const waiters = new Set();
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) waiter(line);
  });

  // Resolves with the first line, printed from now on or already printed but not yet taken,
  // that matches.
  let taken = 0;
  const nextLine = (match, timeoutMs = 10_000) =>
    new Promise((resolve, reject) => {
      for (; taken < lines.length; taken += 1) {
        if (match.test(lines[taken])) return resolve(lines[taken++]);
      }
      const timer = setTimeout(() => {
        waiters.delete(waiter);
        reject(new Error(`the stand-in printed no line matching ${match}\n${stderr}`));
      }, timeoutMs);
      const waiter = (line) => {
        if (!match.test(line)) return;
        taken = lines.length;
        clearTimeout(timer);
        waiters.delete(waiter);
        resolve(line);
      };
      waiters.add(waiter);
    });

  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    await exited;
  };

  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) =>
      reject(new Error(`the stand-in ended early (exit ${code})\n${stderr}`)),
    );
    nextLine(/^listening on /).then((line) => {
      resolve({ url: line.slice("listening on ".length).trim(), lines, nextLine, stop });
    }, reject);
  });
}

/**
 * The account service's stand-in (rendering with `ffmpeg`) and a second one that offers the
 * update 1.0.3, a package with a signature no key accepts, both with their data in `work`. Their
 * stops are put first in `cleanups`.
 */
export async function startServiceAndUpdate({ exe, work, ffmpeg, cleanups }) {
  const packageFile = join(work, "trevane-1.0.3.tar.gz");
  await writeFile(packageFile, "update package");
  await writeFile(join(work, "trevane-1.0.3.sig"), "untrusted comment: signature\nRWQ=\n");
  const standin = await startStandin({
    exe,
    dataDir: join(work, "service"),
    args: ["--ffmpeg", ffmpeg],
  });
  cleanups.unshift(standin.stop);
  const offering = await startStandin({
    exe,
    dataDir: join(work, "service-with-update"),
    args: ["--offer-update", `1.0.3:${packageFile}:${join(work, "trevane-1.0.3.sig")}`],
  });
  cleanups.unshift(offering.stop);
  return { standin, offering };
}
