import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type CommandHandler } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import type { GenerateFields } from "../stores/generateStore";

const NOW = new Date("2025-03-14T09:26:53.589Z");
const FOLDER = "/home/ana/clips/gen_transition_2025-03-14T0926";
const FIRST_URI = "data:image/jpeg;base64,Zmlyc3Q=";
const LAST_URI = "data:image/png;base64,bGFzdA==";

const frames = {
  first_frame_path: `${FOLDER}/frame_a_last.jpg`,
  last_frame_path: `${FOLDER}/frame_b_first.png`,
  first_frame_base64: FIRST_URI,
  last_frame_base64: LAST_URI,
};

const working: Record<string, CommandHandler> = {
  extract_frames: () => frames,
  server_upload_frame: ({ frameBase64 }) =>
    frameBase64 === FIRST_URI ? "https://cdn/first.jpg" : "https://cdn/last.png",
  server_generate: () => ({
    status: "completed",
    video_url: "https://cdn/out.mp4",
    generation_id: "g-1",
  }),
  server_poll: () => ({ status: "processing" }),
  download_video: () => "12.3 MB",
  server_submit_upscale: () => ({ status_url: "https://q/status", response_url: "https://q/resp" }),
  server_poll_upscale: () => ({ status: "completed", video_url: "https://cdn/up.mp4" }),
  server_get_credits: () => ({ credits: 40 }),
  load_history: () => [],
  save_history: () => null,
  save_credentials: () => null,
};

let telemetry: { message: string; step: string; user_id?: string }[];

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  telemetry = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (_url: string, init: RequestInit) => {
      telemetry.push(JSON.parse(String(init.body)));
      return new Response(null, { status: 204 });
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
});

async function page(
  handlers: Record<string, CommandHandler> = {},
  form: Partial<GenerateFields> = {},
  account: { authToken?: string | null; credits?: number } = {},
) {
  const bridge = await freshPage({ ...working, ...handlers });
  const { generateStore } = await import("../stores/generateStore");
  const { accountStore } = await import("../stores/accountStore");
  const { historyStore } = await import("../stores/historyStore");
  const { runGeneration } = await import("./runGeneration");
  accountStore.setState({
    authToken: "tok",
    user: { id: "u-1", email: "ana@example.com", credits: 50 },
    credits: 50,
    ...account,
  });
  generateStore.setState({
    clipA: "/home/ana/clips/a.mov",
    clipB: "/home/ana/clips/b.png",
    prompt: "Slow dolly forward",
    ...form,
  });
  const gen = () => generateStore.getState();
  /** Starts a run and lets every timer and reply play out. */
  const run = async () => {
    const done = runGeneration();
    await vi.runAllTimersAsync();
    await done;
  };
  return { bridge, gen, account: accountStore, history: historyStore, runGeneration, run };
}

const savedHistory = (bridge: Awaited<ReturnType<typeof page>>["bridge"]) =>
  bridge.callsOf("save_history").map((args) => args.entries);

describe("a whole run", () => {
  it("goes from frames to a downloaded video and a history entry without polling a finished job", async () => {
    const { bridge, gen, account, history, run } = await page();
    await run();

    expect(bridge.commandNames()).toEqual([
      "extract_frames",
      "server_upload_frame",
      "server_upload_frame",
      "server_generate",
      "server_get_credits",
      "download_video",
      "load_history",
      "save_history",
    ]);
    expect(bridge.callsOf("extract_frames")).toEqual([
      { clipA: "/home/ana/clips/a.mov", clipB: "/home/ana/clips/b.png", outputDir: FOLDER },
    ]);
    expect(bridge.callsOf("server_upload_frame")).toEqual([
      { authToken: "tok", frameBase64: FIRST_URI },
      { authToken: "tok", frameBase64: LAST_URI },
    ]);
    expect(bridge.callsOf("server_generate")).toEqual([
      {
        authToken: "tok",
        request: {
          model: "balanced",
          first_frame_base64: "https://cdn/first.jpg",
          last_frame_base64: "https://cdn/last.png",
          prompt: "Slow dolly forward",
          duration: "5",
          aspect_ratio: "16:9",
          negative_prompt:
            "blur, distortion, watermark, text overlay, low quality, compression artifacts, flickering, inconsistent lighting, morphing faces, distorted body, warped anatomy, broken limbs, extra limbs, unnatural physics, excessive motion, unnecessary movement, drifting objects",
          cfg_scale: 0.5,
        },
      },
    ]);
    expect(bridge.callsOf("download_video")).toEqual([
      { url: "https://cdn/out.mp4", outputPath: `${FOLDER}/transition_balanced.mp4` },
    ]);

    const result = {
      model: "balanced",
      videoPath: `${FOLDER}/transition_balanced.mp4`,
      videoUrl: "https://cdn/out.mp4",
      elapsedSeconds: 0,
      sizeMb: 12.3,
    };
    expect(gen()).toMatchObject({
      step: "complete",
      error: null,
      outputDir: FOLDER,
      startTime: NOW.getTime(),
      firstFramePath: frames.first_frame_path,
      lastFramePath: frames.last_frame_path,
      firstFrameBase64: FIRST_URI,
      lastFrameBase64: LAST_URI,
      modelStatus: { status: "done", elapsed: 0 },
      result,
      upscaleResult: null,
    });
    expect(gen().sessionResults).toEqual([
      {
        ...result,
        id: expect.any(String),
        outputDir: FOLDER,
        prompt: "Slow dolly forward",
        duration: "5",
      },
    ]);
    const entry = {
      id: expect.any(String),
      timestamp: "2025-03-14T09:26:53.589Z",
      clipA: "/home/ana/clips/a.mov",
      clipB: "/home/ana/clips/b.png",
      models: ["balanced"],
      prompt: "Slow dolly forward",
      duration: "5",
      outputDir: FOLDER,
      results: [result],
      upscaled: [],
    };
    expect(history.getState().entries).toEqual([entry]);
    expect(savedHistory(bridge)).toEqual([[entry]]);
    // Lowered by the cost at once, then corrected by the service's answer.
    expect(account.getState().credits).toBe(40);
    expect(telemetry).toEqual([]);
  });

  it("lowers the balance by the cost as soon as the video exists, before the download", async () => {
    const download = deferred<string>();
    const balance = deferred();
    const { gen, account, runGeneration } = await page({
      download_video: () => download.promise,
      server_get_credits: () => balance.promise,
    });
    const done = runGeneration();
    await vi.runAllTimersAsync();
    expect(gen().step).toBe("downloading");
    expect(gen().modelStatus).toEqual({ status: "downloading" });
    expect(account.getState().credits).toBe(47);
    balance.resolve({ credits: 45 });
    download.resolve("1.0 MB");
    await done;
    expect(account.getState().credits).toBe(45);
    expect(gen().step).toBe("complete");
  });

  it("measures the generation from submission to the end of the download", async () => {
    const { gen, runGeneration } = await page({
      extract_frames: () => new Promise((r) => setTimeout(() => r(frames), 3_000)),
      server_generate: () => ({ status: "queued", generation_id: "g-1" }),
      server_poll: () => ({ status: "completed", video_url: "https://cdn/out.mp4" }),
      download_video: () => new Promise((r) => setTimeout(() => r("2.0 MB"), 1_250)),
    });
    const done = runGeneration();
    await vi.runAllTimersAsync();
    await done;
    expect(gen().result?.elapsedSeconds).toBe(6.25);
    expect(gen().modelStatus).toEqual({ status: "done", elapsed: 6.25 });
    expect(gen().startTime).toBe(NOW.getTime());
  });

  it("sends the default prompt for an empty one but keeps the empty prompt in its records", async () => {
    const { bridge, gen, history, run } = await page({}, { prompt: "" });
    await run();
    const { request } = bridge.callsOf("server_generate")[0] as { request: { prompt: string } };
    expect(request.prompt).toBe("Smooth cinematic transition between scenes");
    expect(gen().sessionResults[0].prompt).toBe("");
    expect(history.getState().entries[0].prompt).toBe("");
  });

  it("records what the video was made with even when the form changes during the run", async () => {
    const download = deferred<string>();
    const { gen, runGeneration } = await page({ download_video: () => download.promise });
    const done = runGeneration();
    await vi.runAllTimersAsync();
    gen().setPrompt("something else");
    gen().setDuration("10");
    download.resolve("1.0 MB");
    await done;
    expect(gen().sessionResults[0]).toMatchObject({ prompt: "Slow dolly forward", duration: "5" });
  });
});

describe("following the job", () => {
  it("polls every 5 seconds, waiting before each poll, until the job is completed", async () => {
    const replies = [
      { status: "processing" },
      { status: "completed", video_url: "" },
      { status: "completed", video_url: "https://cdn/late.mp4" },
    ];
    const { bridge, gen, runGeneration } = await page({
      server_generate: () => ({ status: "completed", video_url: "", generation_id: "g-9" }),
      server_poll: () => replies.shift(),
    });
    const done = runGeneration();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(bridge.callsOf("server_poll")).toHaveLength(0);
    expect(gen().modelStatus).toEqual({ status: "polling" });
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("server_poll")).toEqual([{ authToken: "tok", generationId: "g-9" }]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("server_poll")).toHaveLength(2);
    expect(bridge.callsOf("download_video")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(bridge.callsOf("server_poll")).toHaveLength(3);
    expect(bridge.callsOf("download_video")[0].url).toBe("https://cdn/late.mp4");
    expect(gen().step).toBe("complete");
  });

  it.each([
    [
      "with its own text",
      { status: "failed", error: "Image tail is not supported" },
      "Error: Image tail is not supported",
    ],
    ["without a text", { status: "failed" }, "Error: Generation failed on server"],
    ["with an empty text", { status: "failed", error: "" }, "Error: Generation failed on server"],
  ])("fails a job the service reports as failed %s", async (_label, reply, text) => {
    const { bridge, gen, account, history, run } = await page({
      server_generate: () => ({ status: "queued", generation_id: "g-1" }),
      server_poll: () => reply,
    });
    await run();
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: "generating", error: text });
    expect(bridge.callsOf("server_poll")).toHaveLength(1);
    expect(bridge.callsOf("download_video")).toHaveLength(0);
    expect(account.getState().credits).toBe(50);
    expect(history.getState().entries).toEqual([]);
    expect(telemetry).toEqual([{ message: text, step: "generating", user_id: "u-1" }]);
  });

  it.each([
    ["server_poll", "generating", { error: "Unauthorized" }, true],
    ["server_poll_upscale", "upscaling", { error: "Unauthorized" }, true],
    ["server_poll", "generating", { error: "Rate limited", status: "" }, false],
  ] as const)(
    "a %s reply with an error and no status ends the run at once (%s)",
    async (cmd, step, reply, signsOut) => {
      const { bridge, gen, account, history, run } = await page(
        {
          server_generate: () => ({ status: "processing", generation_id: "g-1" }),
          server_poll: () => ({ status: "completed", video_url: "https://cdn/out.mp4" }),
          [cmd]: () => reply,
        },
        { upscaleEnabled: step === "upscaling" },
      );
      await run();
      expect(bridge.callsOf(cmd)).toHaveLength(1);
      expect(gen()).toMatchObject({
        step: "failed",
        failedAtStep: step,
        error: signsOut
          ? "Session expired — please sign in again in Settings."
          : `Error: ${reply.error}`,
      });
      expect(account.getState().authToken).toBe(signsOut ? null : "tok");
      expect(telemetry).toEqual([{ message: `Error: ${reply.error}`, step, user_id: "u-1" }]);
      expect(history.getState().entries).toEqual([]);
    },
  );

  it("a generate reply of failed is polled like any other status", async () => {
    const { bridge, gen, run } = await page({
      server_generate: () => ({ status: "failed", generation_id: "g-1" }),
      server_poll: () => ({ status: "completed", video_url: "https://cdn/out.mp4" }),
    });
    await run();
    expect(bridge.callsOf("server_poll")).toHaveLength(1);
    expect(gen().step).toBe("complete");
  });

  it("gives up after 120 polls, ten minutes after the reply", async () => {
    const { bridge, gen, runGeneration } = await page({
      server_generate: () => ({ status: "processing", generation_id: "g-1" }),
    });
    const done = runGeneration();
    await vi.advanceTimersByTimeAsync(599_999);
    expect(bridge.callsOf("server_poll")).toHaveLength(119);
    expect(gen().step).toBe("generating");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(bridge.callsOf("server_poll")).toHaveLength(120);
    expect(gen()).toMatchObject({
      step: "failed",
      failedAtStep: "generating",
      error: "Error: Generation timed out after 10 minutes",
    });
  });
});

describe("a run with upscaling", () => {
  it("downloads both videos under their names, charges once and records the upscale", async () => {
    const upscaleReplies = [
      { status: "IN_PROGRESS" },
      { status: "completed", video_url: "https://cdn/up.mp4" },
    ];
    const { bridge, gen, account, history, run } = await page(
      {
        server_poll_upscale: () => upscaleReplies.shift(),
        server_get_credits: () => new Promise(() => undefined),
      },
      { model: "cinematic-pro", upscaleEnabled: true, upscaleTarget: "2k" },
    );
    await run();

    const video = `${FOLDER}/transition_cinematic_pro.mp4`;
    const upscaled = `${FOLDER}/transition_cinematic_pro_upscaled_topaz.mp4`;
    expect(bridge.callsOf("download_video")).toEqual([
      { url: "https://cdn/out.mp4", outputPath: video },
      { url: "https://cdn/up.mp4", outputPath: upscaled },
    ]);
    expect(bridge.callsOf("server_submit_upscale")).toEqual([
      { authToken: "tok", videoUrl: "https://cdn/out.mp4", upscaler: "topaz", target: "2k" },
    ]);
    expect(bridge.callsOf("server_poll_upscale")).toEqual([
      { authToken: "tok", statusUrl: "https://q/status", responseUrl: "https://q/resp" },
      { authToken: "tok", statusUrl: "https://q/status", responseUrl: "https://q/resp" },
    ]);
    // 6 for the generation and 1 for the upscale, taken once, right after the generation.
    expect(account.getState().credits).toBe(43);
    expect(bridge.callsOf("server_get_credits")).toHaveLength(2);

    const upscaleResult = {
      model: "cinematic-pro",
      videoPath: upscaled,
      videoUrl: "https://cdn/up.mp4",
      upscaler: "topaz",
      target: "2k",
      elapsedSeconds: 10,
    };
    expect(gen()).toMatchObject({
      step: "complete",
      upscaleResult,
      modelStatus: { status: "done", elapsed: 10 },
    });
    expect(gen().sessionResults).toHaveLength(1);
    expect(gen().sessionResults[0].upscale).toEqual(upscaleResult);
    expect(history.getState().entries[0].upscaled).toEqual([
      {
        model: "cinematic-pro",
        videoPath: upscaled,
        upscaler: "topaz",
        target: "2k",
        elapsedSeconds: 10,
      },
    ]);
  });

  it.each([
    ["failed with a text", () => ({ status: "failed", error: "GPU lost" }), "Error: GPU lost"],
    ["failed without one", () => ({ status: "failed" }), "Error: Upscale failed on server"],
    [
      "never finishing",
      () => ({ status: "IN_QUEUE" }),
      "Error: Upscale timed out after 10 minutes",
    ],
  ])("an upscale %s keeps the generated video but writes no history", async (_l, poll, text) => {
    const { bridge, gen, history, run } = await page(
      { server_poll_upscale: poll },
      { upscaleEnabled: true },
    );
    await run();
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: "upscaling", error: text });
    expect(gen().sessionResults).toHaveLength(1);
    expect(gen().sessionResults[0].upscale).toBeUndefined();
    expect(bridge.callsOf("download_video")).toHaveLength(1);
    expect(history.getState().entries).toEqual([]);
    expect(bridge.callsOf("save_history")).toEqual([]);
  });
});

describe("failures", () => {
  const boom = (text: string) => () => {
    throw new Error(text);
  };

  it.each([
    ["extract_frames", "extracting", {}],
    ["server_upload_frame", "generating", {}],
    ["server_generate", "generating", {}],
    [
      "server_poll",
      "generating",
      { server_generate: () => ({ status: "queued", generation_id: "g" }) },
    ],
    ["download_video", "downloading", {}],
    ["server_submit_upscale", "upscaling", {}],
    ["server_poll_upscale", "upscaling", {}],
  ] as [string, string, Record<string, CommandHandler>][])(
    "a failure of %s is recorded at step %s, unchanged, and reported",
    async (cmd, step, extra) => {
      const text = `Something broke in ${cmd}: os error 5`;
      const { gen, history, run } = await page(
        { ...extra, [cmd]: boom(text) },
        { upscaleEnabled: true },
      );
      await run();
      expect(gen()).toMatchObject({ step: "failed", failedAtStep: step, error: text });
      expect(telemetry).toEqual([{ message: text, step, user_id: "u-1" }]);
      expect(history.getState().entries).toEqual([]);
    },
  );

  it("the failure of the second upscale download is recorded at the upscale", async () => {
    let downloads = 0;
    const { gen, run } = await page(
      {
        download_video: () => {
          downloads += 1;
          if (downloads === 2) throw new Error("Failed to write video: disk full");
          return "3.0 MB";
        },
      },
      { upscaleEnabled: true },
    );
    await run();
    expect(gen()).toMatchObject({
      failedAtStep: "upscaling",
      error: "Failed to write video: disk full",
    });
  });

  it("a failed upload fails the run even when the other upload is still under way", async () => {
    const other = deferred<string>();
    const { bridge, gen, run } = await page({
      server_upload_frame: ({ frameBase64 }) => {
        if (frameBase64 === FIRST_URI) return other.promise;
        throw new Error("Upload failed: 413");
      },
    });
    await run();
    expect(gen()).toMatchObject({ step: "failed", error: "Upload failed: 413" });
    expect(bridge.callsOf("server_generate")).toEqual([]);
    other.resolve("https://cdn/late.jpg");
  });

  it("an Unauthorized text signs the user out and asks to sign in again", async () => {
    const { bridge, gen, account, run } = await page({
      server_generate: boom("Unauthorized: token expired"),
    });
    await run();
    expect(gen()).toMatchObject({
      step: "failed",
      failedAtStep: "generating",
      error: "Session expired — please sign in again in Settings.",
    });
    expect(account.getState()).toMatchObject({ authToken: null, user: null, credits: 0 });
    expect(bridge.callsOf("save_credentials")).toEqual([{ authToken: null, falKey: null }]);
    expect(telemetry).toEqual([
      { message: "Unauthorized: token expired", step: "generating", user_id: "u-1" },
    ]);
  });

  it("the word in lower case is shown unchanged and signs nobody out", async () => {
    const { gen, account, run } = await page({ server_generate: boom("request unauthorized") });
    await run();
    expect(gen().error).toBe("request unauthorized");
    expect(account.getState().authToken).toBe("tok");
  });

  it("reports a failure without a user id when no profile is loaded", async () => {
    const { run } = await page({ extract_frames: boom("FFmpeg error: x") }, {}, {});
    const { accountStore } = await import("../stores/accountStore");
    accountStore.setState({ user: null });
    await run();
    expect(telemetry).toEqual([{ message: "FFmpeg error: x", step: "extracting" }]);
  });
});

describe("checks before a run", () => {
  it("does nothing at all without clip B", async () => {
    const { bridge, gen, runGeneration } = await page({}, { clipB: null });
    const before = gen();
    await runGeneration();
    expect(gen()).toBe(before);
    expect(bridge.calls).toEqual([]);
  });

  it("asks to sign in without a token, failing at the step it was at, and sends nothing", async () => {
    const { bridge, gen, runGeneration } = await page({}, { step: "failed" }, { authToken: null });
    await runGeneration();
    expect(gen()).toMatchObject({
      step: "failed",
      failedAtStep: "failed",
      error: "Not signed in. Go to Settings to sign in.",
    });
    expect(bridge.calls).toEqual([]);
    expect(telemetry).toEqual([]);
  });

  it("refuses a run the balance cannot pay for, counting the upscale", async () => {
    const { bridge, gen, runGeneration } = await page(
      {},
      { model: "cinematic", upscaleEnabled: true },
      { credits: 3 },
    );
    await runGeneration();
    expect(gen().error).toBe("Insufficient credits: need 5, have 3. Purchase more in Settings.");
    expect(bridge.calls).toEqual([]);
    expect(telemetry).toEqual([]);
  });

  it("lets exactly enough credits through", async () => {
    const { gen, run } = await page({}, {}, { credits: 3 });
    await run();
    expect(gen().step).toBe("complete");
  });
});

describe("runs within one minute", () => {
  it("write into separate folders and keep every result on screen", async () => {
    const { bridge, gen, run } = await page();
    await run();
    await run();
    await run();
    expect(bridge.callsOf("extract_frames").map((args) => args.outputDir)).toEqual([
      FOLDER,
      `${FOLDER}_2`,
      `${FOLDER}_3`,
    ]);
    expect(gen().sessionResults.map((r) => r.outputDir)).toEqual([
      `${FOLDER}_3`,
      `${FOLDER}_2`,
      FOLDER,
    ]);
  });

  it("avoid a folder that a stored history entry already names", async () => {
    const { bridge, history, run } = await page();
    history.setState({ entries: [{ outputDir: FOLDER } as never] });
    await run();
    expect(bridge.callsOf("extract_frames")[0].outputDir).toBe(`${FOLDER}_2`);
  });

  it("a failed run's folder is not reused by the retry", async () => {
    let attempt = 0;
    const { bridge, gen, run } = await page({
      server_generate: () => {
        attempt += 1;
        if (attempt === 1) throw new Error("Generate request failed: connection reset");
        return { status: "completed", video_url: "https://cdn/out.mp4" };
      },
    });
    await run();
    expect(gen().step).toBe("failed");
    await run();
    expect(gen()).toMatchObject({ step: "complete", error: null, failedAtStep: null });
    expect(bridge.callsOf("download_video")[0].outputPath).toBe(
      `${FOLDER}_2/transition_balanced.mp4`,
    );
  });
});
