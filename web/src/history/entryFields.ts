import type { GenerationResult, HistoryEntry, UpscaledVersion } from "../types/history";

// Entries come from history.json as an earlier version of the page (or a hand) wrote them: any
// field may be missing or hold something else. Views read them through these, which answer what
// is there in a usable form and leave the rest out; the entry itself is kept as it is.

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The value when it is text, else "". */
export const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

const numberOf = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

export const modelsOf = (entry: HistoryEntry): string[] =>
  asList(entry.models).filter((model): model is string => typeof model === "string" && !!model);

/** The stored lists as they are, items unchecked: for counting and for writing back. */
export const resultsOf = (entry: HistoryEntry) => asList(entry.results) as GenerationResult[];
export const upscaledOf = (entry: HistoryEntry) => asList(entry.upscaled) as UpscaledVersion[];

/** A video of an entry with the facts a card shows; only those that are there. */
export interface EntryVideo {
  videoPath: string;
  label: string;
  elapsedSeconds?: number;
  sizeMb?: number;
}

const withPath = (list: unknown[]) =>
  list.filter(isRecord).filter((item) => textOf(item.videoPath) !== "");

/** The results that name a file to play. */
export function resultVideos(entry: HistoryEntry): EntryVideo[] {
  return withPath(asList(entry.results)).map((result) => ({
    videoPath: textOf(result.videoPath),
    label: textOf(result.model),
    elapsedSeconds: numberOf(result.elapsedSeconds),
    sizeMb: numberOf(result.sizeMb),
  }));
}

/** "balanced (4K topaz)", with only the parts the version has. */
function versionLabel(version: Record<string, unknown>): string {
  const model = textOf(version.model);
  const how = [textOf(version.target).toUpperCase(), textOf(version.upscaler)]
    .filter(Boolean)
    .join(" ");
  if (!how) return model;
  return model ? `${model} (${how})` : how;
}

/** The upscaled versions that name a file to play. */
export function versionVideos(entry: HistoryEntry): EntryVideo[] {
  return withPath(asList(entry.upscaled)).map((version) => ({
    videoPath: textOf(version.videoPath),
    label: versionLabel(version),
  }));
}

const firstResult = (entry: HistoryEntry) => {
  const [first] = asList(entry.results);
  return isRecord(first) ? first : null;
};

/** The first result's local file, when it names one. */
export const firstVideoPath = (entry: HistoryEntry): string =>
  textOf(firstResult(entry)?.videoPath);

/** The first result's remote URL, which an upscale needs; older entries have none. */
export const firstVideoUrl = (entry: HistoryEntry): string | undefined =>
  textOf(firstResult(entry)?.videoUrl) || undefined;
