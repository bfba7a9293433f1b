import { create } from "zustand";
import type { GenerationResult } from "../types/history";

export type GenerateStep =
  "idle" | "extracting" | "generating" | "downloading" | "upscaling" | "complete" | "failed";

export type ModelStatusName = "submitting" | "polling" | "downloading" | "done";

/** State of the remote work; `elapsed` (seconds) comes with "done". */
export interface ModelStatus {
  status: ModelStatusName;
  elapsed?: number;
}

export interface UpscaleResult {
  model: string;
  videoPath: string;
  videoUrl: string;
  upscaler: string;
  target: string;
  elapsedSeconds: number;
}

/** One video produced on this screen since the last reset, with what it was made from. */
export interface SessionResult extends GenerationResult {
  id: string;
  outputDir: string;
  prompt: string;
  duration: string;
  upscale?: UpscaleResult;
}

/** What a result was made with, when the caller knows it better than the form does. */
export interface ResultContext {
  outputDir: string | null;
  prompt: string;
  duration: string;
}

export interface GenerateFields {
  clipA: string | null;
  clipB: string | null;
  clipAPreview: string | null;
  clipBPreview: string | null;
  model: string;
  prompt: string;
  duration: string;
  aspectRatio: string;
  upscaleEnabled: boolean;
  upscaleTarget: string;
  upscaler: string;
  step: GenerateStep;
  failedAtStep: GenerateStep | null;
  error: string | null;
  startTime: number | null;
  modelStatus: ModelStatus | null;
  result: GenerationResult | null;
  upscaleResult: UpscaleResult | null;
  sessionResults: SessionResult[];
  outputDir: string | null;
  firstFramePath: string | null;
  lastFramePath: string | null;
  firstFrameBase64: string | null;
  lastFrameBase64: string | null;
}

export interface GenerateState extends GenerateFields {
  setClipA: (path: string | null, preview: string | null) => void;
  setClipB: (path: string | null, preview: string | null) => void;
  setModel: (model: string) => void;
  setPrompt: (prompt: string) => void;
  setDuration: (duration: string) => void;
  setAspectRatio: (aspectRatio: string) => void;
  setUpscaleEnabled: (enabled: boolean) => void;
  setUpscaleTarget: (target: string) => void;
  setUpscaler: (upscaler: string) => void;
  setStep: (step: GenerateStep) => void;
  setError: (error: string) => void;
  setFrames: (
    firstFramePath: string,
    lastFramePath: string,
    firstFrameBase64: string,
    lastFrameBase64: string,
  ) => void;
  /** Without a context the result is described by the form as it stands now. */
  setResult: (result: GenerationResult, context?: ResultContext) => void;
  setUpscaleResult: (result: UpscaleResult) => void;
  setModelStatus: (status: ModelStatusName, elapsed?: number) => void;
  setOutputDir: (path: string) => void;
  clearProgress: () => void;
  reset: () => void;
}

export const initialGenerateState: GenerateFields = {
  clipA: null,
  clipB: null,
  clipAPreview: null,
  clipBPreview: null,
  model: "balanced",
  prompt: "",
  duration: "5",
  aspectRatio: "16:9",
  upscaleEnabled: false,
  upscaleTarget: "4k",
  upscaler: "topaz",
  step: "idle",
  failedAtStep: null,
  error: null,
  startTime: null,
  modelStatus: null,
  result: null,
  upscaleResult: null,
  sessionResults: [],
  outputDir: null,
  firstFramePath: null,
  lastFramePath: null,
  firstFrameBase64: null,
  lastFrameBase64: null,
};

const runFieldsCleared = {
  step: "idle",
  failedAtStep: null,
  error: null,
  startTime: null,
  modelStatus: null,
  result: null,
  upscaleResult: null,
  outputDir: null,
  firstFramePath: null,
  lastFramePath: null,
  firstFrameBase64: null,
  lastFrameBase64: null,
} satisfies Partial<GenerateFields>;

/** A random UUID; the millisecond clock where the platform has no random UUIDs. */
export function newId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : String(Date.now());
}

export const generateStore = create<GenerateState>()((set, get) => ({
  ...initialGenerateState,

  setClipA: (clipA, clipAPreview) => set({ clipA, clipAPreview }),
  setClipB: (clipB, clipBPreview) => set({ clipB, clipBPreview }),
  setModel: (model) => set({ model }),
  setPrompt: (prompt) => set({ prompt }),
  setDuration: (duration) => set({ duration }),
  setAspectRatio: (aspectRatio) => set({ aspectRatio }),
  setUpscaleEnabled: (upscaleEnabled) => set({ upscaleEnabled }),
  setUpscaleTarget: (upscaleTarget) => set({ upscaleTarget }),
  setUpscaler: (upscaler) => set({ upscaler }),

  setStep: (step) => set(step === "extracting" ? { step, startTime: Date.now() } : { step }),

  setError: (error) => set({ step: "failed", failedAtStep: get().step, error }),

  setFrames: (firstFramePath, lastFramePath, firstFrameBase64, lastFrameBase64) =>
    set({ firstFramePath, lastFramePath, firstFrameBase64, lastFrameBase64 }),

  setResult: (result, context) => {
    const state = get();
    const made = context ?? state;
    const session: SessionResult = {
      ...result,
      id: newId(),
      outputDir: made.outputDir ?? "",
      prompt: made.prompt,
      duration: made.duration,
    };
    set({ result, sessionResults: [session, ...state.sessionResults] });
  },

  setUpscaleResult: (upscaleResult) => {
    const [newest, ...older] = get().sessionResults;
    set(
      newest
        ? { upscaleResult, sessionResults: [{ ...newest, upscale: upscaleResult }, ...older] }
        : { upscaleResult },
    );
  },

  setModelStatus: (status, elapsed) =>
    set({ modelStatus: elapsed === undefined ? { status } : { status, elapsed } }),

  setOutputDir: (outputDir) => set({ outputDir }),

  clearProgress: () => set({ ...runFieldsCleared }),

  reset: () => set({ ...initialGenerateState, sessionResults: [] }),
}));

/** A run is in progress while its step is one of the working steps. */
export function isRunActive(step: GenerateStep): boolean {
  return (
    step === "extracting" || step === "generating" || step === "downloading" || step === "upscaling"
  );
}
