import { describe, expect, it } from "vitest";
import type { CommandHandler } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import type { UpdateStatus } from "./updates";

const refuse = (text: string) => () => {
  throw new Error(text);
};

async function runCheck(handlers: Record<string, CommandHandler>) {
  const bridge = await freshPage(handlers);
  const { checkForUpdates, initialUpdateStatus } = await import("./updates");
  const seen: UpdateStatus[] = [];
  let status = initialUpdateStatus;
  await checkForUpdates((patch) => {
    status = { ...status, ...patch };
    seen.push(status);
  });
  return { bridge, seen };
}

describe("checkForUpdates", () => {
  it.each<[string, Record<string, CommandHandler>, [string, string | null, string | null][]]>([
    [
      "no newer version",
      { "plugin:updater|check": () => null },
      [
        ["checking", null, null],
        ["up-to-date", null, null],
      ],
    ],
    [
      "an offer that installs",
      {
        "plugin:updater|check": () => ({ version: "1.0.3", currentVersion: "1.0.2" }),
        "plugin:updater|download_and_install": () => null,
      },
      [
        ["checking", null, null],
        ["downloading", null, "1.0.3"],
        ["ready", null, "1.0.3"],
      ],
    ],
    [
      "an unreachable endpoint",
      { "plugin:updater|check": refuse("Could not fetch a valid release JSON from the remote") },
      [
        ["checking", null, null],
        ["error", "Could not fetch a valid release JSON from the remote", null],
      ],
    ],
    [
      "an update whose signature does not match",
      {
        "plugin:updater|check": () => ({ version: "2.0.0" }),
        "plugin:updater|download_and_install": refuse("signature verification failed"),
      },
      [
        ["checking", null, null],
        ["downloading", null, "2.0.0"],
        ["error", "signature verification failed", "2.0.0"],
      ],
    ],
  ])("%s", async (_case, handlers, expected) => {
    const { bridge, seen } = await runCheck(handlers);
    expect(seen.map((s) => [s.updateState, s.updateError, s.updateVersion])).toEqual(expected);
    // the check sends nothing of its own; the install works on the offer of that check
    expect(bridge.callsOf("plugin:updater|check")).toEqual([{}]);
  });
});
