export interface GenerationResult {
  model: string;
  videoPath: string;
  videoUrl?: string;
  elapsedSeconds: number;
  sizeMb: number;
}

export interface UpscaledVersion {
  model: string;
  videoPath: string;
  upscaler: string;
  target: string;
  elapsedSeconds?: number;
}

/** One finished run as kept in the history list (camelCase keys, stored as they are). */
export interface HistoryEntry {
  id: string;
  timestamp: string;
  clipA: string;
  clipB: string;
  models: string[];
  prompt: string;
  duration: string;
  outputDir: string;
  results: GenerationResult[];
  upscaled: UpscaledVersion[];
}
