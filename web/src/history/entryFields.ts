import type { HistoryEntry, UpscaledVersion } from "../types/history";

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

// The most a run can sensibly take or weigh; anything past these (or negative, or not a finite
// number) was not written by a run and is left out rather than shown.
export const MAX_SECONDS = 24 * 60 * 60;
export const MAX_SIZE_MB = 1024 * 1024;

/** The value when it is a number from 0 to `max`, else undefined. */
export const saneNumber = (value: unknown, max: number): number | undefined =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= max
    ? value
    : undefined;

/**
 * The entry's folder when it is one a file can be written into: an absolute path (POSIX, a
 * drive letter or a network share), else null. A relative or empty one would put a download in
 * whatever folder the app runs in.
 */
export function usableFolder(entry: HistoryEntry): string | null {
  const folder = textOf(entry.outputDir);
  return /^(\/|[A-Za-z]:[\\/]|\\\\)/.test(folder) ? folder : null;
}

export const modelsOf = (entry: HistoryEntry): string[] =>
  asList(entry.models).filter((model): model is string => typeof model === "string" && !!model);

/** The stored versions as they are, items unchecked: for writing back. */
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
    elapsedSeconds: saneNumber(result.elapsedSeconds, MAX_SECONDS),
    sizeMb: saneNumber(result.sizeMb, MAX_SIZE_MB),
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
