import { describe, expect, it, vi } from "vitest";

async function freshStore() {
  vi.resetModules();
  return await import("./generateStore");
}

const result = {
  model: "fast",
  videoPath: "/o/transition_fast.mp4",
  videoUrl: "https://cdn/v.mp4",
  elapsedSeconds: 61.25,
  sizeMb: 3.1,
};

const upscale = {
  model: "fast",
  videoPath: "/o/transition_fast_upscaled_topaz.mp4",
  videoUrl: "https://cdn/u.mp4",
  upscaler: "topaz",
  target: "4k",
  elapsedSeconds: 20,
};

describe("generate store", () => {
  it("starts a run's clock only when the step becomes extracting", async () => {
    vi.useFakeTimers({ now: 1_000 });
    const { generateStore } = await freshStore();
    const store = generateStore.getState();
    store.setStep("extracting");
    expect(generateStore.getState().startTime).toBe(1_000);
    vi.setSystemTime(9_000);
    store.setStep("generating");
    expect(generateStore.getState()).toMatchObject({ step: "generating", startTime: 1_000 });
    store.setError("boom");
    expect(generateStore.getState()).toMatchObject({
      step: "failed",
      failedAtStep: "generating",
      error: "boom",
    });
    vi.useRealTimers();
  });

  it("describes a result by the form unless told what it was made with", async () => {
    const { generateStore } = await freshStore();
    const store = generateStore.getState();
    store.setPrompt("Crane up reveal");
    store.setOutputDir("/o");
    store.setResult(result);
    store.setResult(result, { outputDir: "/p", prompt: "", duration: "10" });
    const [newest, oldest] = generateStore.getState().sessionResults;
    expect(oldest).toMatchObject({ outputDir: "/o", prompt: "Crane up reveal", duration: "5" });
    expect(newest).toMatchObject({ outputDir: "/p", prompt: "", duration: "10" });
    expect(newest.id).not.toBe(oldest.id);
  });

  it("gives the upscale to the newest result, and to none when there is none", async () => {
    const { generateStore } = await freshStore();
    const store = generateStore.getState();
    store.setUpscaleResult(upscale);
    expect(generateStore.getState()).toMatchObject({ upscaleResult: upscale, sessionResults: [] });
    store.setResult(result);
    store.setResult({ ...result, model: "balanced" });
    store.setUpscaleResult(upscale);
    const [newest, oldest] = generateStore.getState().sessionResults;
    expect(newest.upscale).toEqual(upscale);
    expect(oldest.upscale).toBeUndefined();
  });

  it("clearProgress keeps the clips, the form and the results; reset clears everything", async () => {
    const { generateStore, initialGenerateState } = await freshStore();
    const store = generateStore.getState();
    store.setClipA("/a.png", "data:image/png;base64,AA==");
    store.setClipB("/b.mp4", null);
    store.setModel("cinematic");
    store.setUpscaleEnabled(true);
    store.setStep("extracting");
    store.setModelStatus("done", 12);
    store.setFrames("/o/a.jpg", "/o/b.jpg", "data:a", "data:b");
    store.setResult(result);
    store.clearProgress();
    expect(generateStore.getState()).toMatchObject({
      clipA: "/a.png",
      clipAPreview: "data:image/png;base64,AA==",
      clipB: "/b.mp4",
      model: "cinematic",
      upscaleEnabled: true,
      step: "idle",
      startTime: null,
      modelStatus: null,
      result: null,
      firstFramePath: null,
      lastFrameBase64: null,
    });
    expect(generateStore.getState().sessionResults).toHaveLength(1);

    store.reset();
    expect(generateStore.getState()).toMatchObject({ ...initialGenerateState, sessionResults: [] });
  });
});
