import { describe, expect, it } from "vitest";
import { freshPage } from "../test/freshPage";

type Api = typeof import("./backendApi");

const request = {
  model: "balanced",
  first_frame_base64: "https://cdn/a.png",
  last_frame_base64: "https://cdn/b.png",
  prompt: "p",
  duration: "5",
  aspect_ratio: "16:9",
};

// Each wrapper's command name and argument keys are the contract with the back end.
const table: [string, (api: Api) => Promise<unknown>, string, Record<string, unknown>][] = [
  [
    "downloadVideo",
    (a) => a.downloadVideo("https://v", "/o/t.mp4"),
    "download_video",
    { url: "https://v", outputPath: "/o/t.mp4" },
  ],
  [
    "extractFrames",
    (a) => a.extractFrames("/a", "/b", "/o"),
    "extract_frames",
    { clipA: "/a", clipB: "/b", outputDir: "/o" },
  ],
  [
    "saveCredentials",
    (a) => a.saveCredentials("t", null),
    "save_credentials",
    { authToken: "t", falKey: null },
  ],
  ["loadCredentials", (a) => a.loadCredentials(), "load_credentials", {}],
  ["saveHistory", (a) => a.saveHistory([]), "save_history", { entries: [] }],
  ["loadHistory", (a) => a.loadHistory(), "load_history", {}],
  ["keepHistoryAside", (a) => a.keepHistoryAside(), "keep_history_aside", {}],
  ["openFolder", (a) => a.openFolder("/o"), "open_folder", { path: "/o" }],
  ["checkFfmpegStatus", (a) => a.checkFfmpegStatus(), "check_ffmpeg_status", {}],
  ["installFfmpeg", (a) => a.installFfmpeg(), "install_ffmpeg", {}],
  ["serverLogin", (a) => a.serverLogin("e@x"), "server_login", { email: "e@x" }],
  ["serverVerify", (a) => a.serverVerify("k"), "server_verify", { token: "k" }],
  ["serverGetMe", (a) => a.serverGetMe("t"), "server_get_me", { authToken: "t" }],
  [
    "serverUploadFrame",
    (a) => a.serverUploadFrame("t", "data:x"),
    "server_upload_frame",
    { authToken: "t", frameBase64: "data:x" },
  ],
  [
    "serverGenerate",
    (a) => a.serverGenerate("t", request),
    "server_generate",
    { authToken: "t", request },
  ],
  [
    "serverPoll",
    (a) => a.serverPoll("t", "g1"),
    "server_poll",
    { authToken: "t", generationId: "g1" },
  ],
  ["serverGetCredits", (a) => a.serverGetCredits("t"), "server_get_credits", { authToken: "t" }],
  [
    "serverCreateCheckout",
    (a) => a.serverCreateCheckout("t", "pro"),
    "server_create_checkout",
    { authToken: "t", pack: "pro" },
  ],
  [
    "serverSubmitUpscale",
    (a) => a.serverSubmitUpscale("t", "https://v", "topaz", "4k"),
    "server_submit_upscale",
    { authToken: "t", videoUrl: "https://v", upscaler: "topaz", target: "4k" },
  ],
  [
    "serverPollUpscale",
    (a) => a.serverPollUpscale("t", "s", "r"),
    "server_poll_upscale",
    { authToken: "t", statusUrl: "s", responseUrl: "r" },
  ],
];

describe("command wrappers", () => {
  it.each(table)("%s calls its command with its argument keys", async (_n, call, cmd, args) => {
    const bridge = await freshPage({ [cmd]: () => "answer" });
    const api = await import("./backendApi");
    await expect(call(api)).resolves.toBe("answer");
    expect(bridge.calls).toEqual([{ cmd, args }]);
    expect(Object.keys(bridge.calls[0].args)).toEqual(Object.keys(args));
  });

  it("rejects with the command's plain error text, not an error object", async () => {
    await freshPage({
      open_folder: () => {
        throw new Error("Failed to open folder: No such file or directory (os error 2)");
      },
    });
    const api = await import("./backendApi");
    await expect(api.openFolder("/gone")).rejects.toBe(
      "Failed to open folder: No such file or directory (os error 2)",
    );
  });

  it("rejects every call with a text when no shell has injected its bridge", async () => {
    const { setBridge } = await import("./bridge");
    setBridge(null);
    const api = await import("./backendApi");
    await expect(api.checkFfmpegStatus()).rejects.toBe("Platform bridge unavailable");
  });

  it("uses the bridge the shell injected into the window", async () => {
    const { setBridge } = await import("./bridge");
    setBridge(null);
    const calls: string[] = [];
    window.__TREVANE__ = {
      invoke: async (cmd) => {
        calls.push(cmd);
        return "ready";
      },
      listen: async () => () => undefined,
      convertFileSrc: (path) => `http://127.0.0.1:1/f/${path}`,
    };
    try {
      const api = await import("./backendApi");
      const { convertFileSrc } = await import("./bridge");
      await expect(api.checkFfmpegStatus()).resolves.toBe("ready");
      expect(calls).toEqual(["check_ffmpeg_status"]);
      expect(convertFileSrc("a.mp4")).toBe("http://127.0.0.1:1/f/a.mp4");
    } finally {
      delete window.__TREVANE__;
    }
  });
});
