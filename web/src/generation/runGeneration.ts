import * as api from "../platform/backendApi";
import { errorText } from "../platform/errors";
import { sendErrorTelemetry } from "../platform/telemetry";
import { accountStore } from "../stores/accountStore";
import { generateStore, newId, type GenerateStep } from "../stores/generateStore";
import { historyStore } from "../stores/historyStore";
import type { ExtractedFrames, GenerationRequest } from "../types/generation";
import type { GenerationResult, HistoryEntry, UpscaledVersion } from "../types/history";
import {
  joinPath,
  outputFolderFor,
  unusedFolder,
  upscaledFileName,
  videoFileName,
} from "./fileNames";
import { generateOnServer } from "./generateOnServer";
import { pollForVideo } from "./polling";
import { computeCost } from "./prices";

export const NOT_SIGNED_IN = "Not signed in. Go to Settings to sign in.";
export const SESSION_EXPIRED = "Session expired — please sign in again in Settings.";
export const DEFAULT_PROMPT = "Smooth cinematic transition between scenes";
export const NEGATIVE_PROMPT =
  "blur, distortion, watermark, text overlay, low quality, compression artifacts, flickering, " +
  "inconsistent lighting, morphing faces, distorted body, warped anatomy, broken limbs, " +
  "extra limbs, unnatural physics, excessive motion, unnecessary movement, drifting objects";

// Output folders handed out since the page loaded, failed runs included.
const claimedFolders = new Set<string>();

/** A folder beside clip A that no earlier run of this page or of the history has written into. */
function claimOutputDir(clipA: string, now: Date): string {
  const used = new Set(claimedFolders);
  for (const entry of historyStore.getState().entries) {
    if (typeof entry.outputDir === "string") used.add(entry.outputDir);
  }
  const folder = unusedFolder(outputFolderFor(clipA, now), used);
  claimedFolders.add(folder);
  return folder;
}

interface RunSettings {
  model: string;
  prompt: string;
  duration: string;
  aspectRatio: string;
  upscaleEnabled: boolean;
  upscaleTarget: string;
  upscaler: string;
}

export function buildRequest(run: RunSettings, frames: ExtractedFrames): GenerationRequest {
  return {
    model: run.model,
    first_frame_base64: frames.first_frame_base64,
    last_frame_base64: frames.last_frame_base64,
    prompt: run.prompt || DEFAULT_PROMPT,
    duration: run.duration,
    aspect_ratio: run.aspectRatio,
    negative_prompt: NEGATIVE_PROMPT,
    cfg_scale: 0.5,
  };
}

/** The leading number of a size text such as "12.3 MB". */
function sizeFromText(text: unknown): number {
  const size = Number.parseFloat(String(text));
  return Number.isFinite(size) ? size : 0;
}

const secondsSince = (start: number) => (Date.now() - start) / 1000;

/**
 * Commands reject with their plain text, which is shown as it came; anything the page raised
 * itself is shown as "Error: " and its message.
 */
function failureText(reason: unknown): string {
  return typeof reason === "string" ? reason : `Error: ${errorText(reason)}`;
}

function recordFailure(reason: unknown, step: GenerateStep): void {
  const text = failureText(reason);
  const account = accountStore.getState();
  sendErrorTelemetry(text, step, account.user?.id ?? null);
  if (text.includes("Unauthorized")) {
    account.logout().catch(() => undefined);
    generateStore.getState().setError(SESSION_EXPIRED);
  } else {
    generateStore.getState().setError(text);
  }
}

/**
 * One press of the generate button: frames, generation, download, optional upscale, history.
 * Uses the form and account as they stand at the press and reports only through the stores.
 */
export async function runGeneration(): Promise<void> {
  const store = generateStore.getState();
  const account = accountStore.getState();
  const { clipA, clipB } = store;
  if (!clipA || !clipB) return;

  const authToken = account.authToken;
  if (!authToken) {
    store.setError(NOT_SIGNED_IN);
    return;
  }
  const run: RunSettings = {
    model: store.model,
    prompt: store.prompt,
    duration: store.duration,
    aspectRatio: store.aspectRatio,
    upscaleEnabled: store.upscaleEnabled,
    upscaleTarget: store.upscaleTarget,
    upscaler: store.upscaler,
  };
  const cost = computeCost(run.model, run.duration, run.upscaleEnabled ? run.upscaler : null);
  if (account.credits < cost) {
    store.setError(
      `Insufficient credits: need ${cost}, have ${account.credits}. Purchase more in Settings.`,
    );
    return;
  }

  let step: GenerateStep = "extracting";
  const enter = (next: GenerateStep) => {
    step = next;
    generateStore.getState().setStep(next);
  };
  store.clearProgress();
  enter("extracting");

  try {
    const outputDir = claimOutputDir(clipA, new Date());
    store.setOutputDir(outputDir);

    const frames = await api.extractFrames(clipA, clipB, outputDir);
    store.setFrames(
      frames.first_frame_path,
      frames.last_frame_path,
      frames.first_frame_base64,
      frames.last_frame_base64,
    );

    enter("generating");
    store.setModelStatus("submitting");
    const generationStart = Date.now();
    const videoUrl = await generateOnServer(authToken, buildRequest(run, frames), store);

    accountStore.getState().deductCredits(cost);
    void accountStore.getState().refreshCredits();
    store.setModelStatus("downloading");
    enter("downloading");

    const videoPath = joinPath(outputDir, videoFileName(run.model));
    const sizeText = await api.downloadVideo(videoUrl, videoPath);
    const elapsedSeconds = secondsSince(generationStart);
    store.setModelStatus("done", elapsedSeconds);
    const result: GenerationResult = {
      model: run.model,
      videoPath,
      videoUrl,
      elapsedSeconds,
      sizeMb: sizeFromText(sizeText),
    };
    store.setResult(result, { outputDir, prompt: run.prompt, duration: run.duration });

    let upscaled: UpscaledVersion | null = null;
    if (run.upscaleEnabled) {
      enter("upscaling");
      store.setModelStatus("submitting");
      const upscaleStart = Date.now();
      const submission = await api.serverSubmitUpscale(
        authToken,
        videoUrl,
        run.upscaler,
        run.upscaleTarget,
      );
      store.setModelStatus("polling");
      const upscaledUrl = await pollForVideo(
        () => api.serverPollUpscale(authToken, submission?.status_url, submission?.response_url),
        "Upscale failed on server",
        "Upscale timed out after 10 minutes",
      );
      store.setModelStatus("downloading");
      const upscaledPath = joinPath(outputDir, upscaledFileName(run.model, run.upscaler));
      await api.downloadVideo(upscaledUrl, upscaledPath);
      const upscaleSeconds = secondsSince(upscaleStart);
      store.setUpscaleResult({
        model: run.model,
        videoPath: upscaledPath,
        videoUrl: upscaledUrl,
        upscaler: run.upscaler,
        target: run.upscaleTarget,
        elapsedSeconds: upscaleSeconds,
      });
      store.setModelStatus("done", upscaleSeconds);
      void accountStore.getState().refreshCredits();
      upscaled = {
        model: run.model,
        videoPath: upscaledPath,
        upscaler: run.upscaler,
        target: run.upscaleTarget,
        elapsedSeconds: upscaleSeconds,
      };
    }

    const entry: HistoryEntry = {
      id: newId(),
      timestamp: new Date().toISOString(),
      clipA,
      clipB,
      models: [run.model],
      prompt: run.prompt,
      duration: run.duration,
      outputDir,
      results: [result],
      upscaled: upscaled ? [upscaled] : [],
    };
    historyStore.getState().addEntry(entry);
    enter("complete");
  } catch (reason) {
    recordFailure(reason, step);
  }
}
